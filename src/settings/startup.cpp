#include "startup.h"

#include "form1.h"
#include "info.h"
#include "screenshot.h"
#include "settings_file.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QResizeEvent>

#include <utility>

namespace quorvel {
namespace {

/// The screenshot's state for the run, owned by the window: where shots go and `Picture2`,
/// which follows the client area's size.
class ScreenshotHandling : public QObject {
public:
    ScreenshotHandling(Form1& form, QString imagePath)
        : QObject(&form), ImagePath(std::move(imagePath)),
          exporter_(form.clientArea(), form.command1(), form.text7()) {
        form.clientArea()->installEventFilter(this);
        connect(form.command1(), &QPushButton::clicked, this,
                [this] { exporter_.SaveScreenshot(ImagePath); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            exporter_.fitPicture(static_cast<QResizeEvent*>(event)->size());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QString ImagePath;
    ScreenshotExporter exporter_;
};

} // namespace

void StartUp(Form1& form, const QString& settingsFile) {
    const Settings settings = ReadSettingsFile(settingsFile);
    form.command1()->setVisible(settings.screenshotButtonVisible);
    new ScreenshotHandling(form, QString::fromStdString(settings.ImagePath));

    // "Exit" ends the program at once: no question, nothing to save.
    QObject::connect(form.menuFileExit(), &QAction::triggered, &form,
                     [] { QCoreApplication::exit(0); });
    QObject::connect(form.mnuInfo(), &QAction::triggered, &form, [&form] { ShowInfo(&form); });
}

} // namespace quorvel
