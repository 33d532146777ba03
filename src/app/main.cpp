#include "form1.h"
#include "info.h"
#include "settings_file.h"
#include "startup.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <string_view>

int main(int argc, char* argv[]) {
    // Answered before any window system is needed, so that it works on a machine without one.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("quorvel %s\n", quorvel::ProgramVersion);
        return 0;
    }
    QApplication app(argc, argv);
    // The user's folders (~/.config/quorvel, ~/.local/share/quorvel) carry the program's name
    // whatever its file is called.
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quorvel.svg")));
    // Wayland ties the window to its menu entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvel.Quorvel"));
    quorvel::Form1 window;
    quorvel::StartUp(window, quorvel::SettingsFilePath());
    window.show();
    return QApplication::exec();
}
