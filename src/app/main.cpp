#include "form1.h"
#include "settings_file.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    quorvel::Form1 window;
    quorvel::StartUp(window, quorvel::SettingsFilePath());
    window.show();
    return QApplication::exec();
}
