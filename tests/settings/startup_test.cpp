/*
 * Tests StartUp, which prepares a Form1 from a settings file path: whether the screenshot button
 * shows, the folder shots go to, that Exit ends the event loop with code 0, and that Info opens
 * once without being modal. initTestCase puts an empty nconvert script first on PATH.
 * writeSettings overwrites one conf.ini in the shared folder on each call.
 */
#include "form1.h"
#include "info.h"
#include "startup.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace quorvel {

class StartUpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void screenshotButton_data();
    void screenshotButton();
    void screenshotGoesToTheConfiguredFolder();
    void exitEndsTheProgram();
    void infoOpensOnce();

private:
    QString writeSettings(const QByteArray& text) const;

    QTemporaryDir folder_;
};

void StartUpTest::initTestCase() {
#ifdef Q_OS_WIN
    QSKIP("the stand-in converter is a shell script");
#endif
    // A converter that does nothing keeps message boxes out of the way.
    QFile converter(folder_.filePath("nconvert"));
    QVERIFY(converter.open(QIODevice::WriteOnly));
    converter.write("#!/bin/sh\n");
    converter.close();
    QVERIFY(converter.setPermissions(converter.permissions() | QFile::ExeOwner));
    qputenv("PATH", QFile::encodeName(folder_.path()) + ':' + qgetenv("PATH"));
}

// Truncate keeps no tail of an earlier, longer text. The path is returned even if the file could
// not be opened.
QString StartUpTest::writeSettings(const QByteArray& text) const {
    const QString path = folder_.filePath("conf.ini");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(text);
    }
    return path;
}

void StartUpTest::screenshotButton_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("visible");
    // A null array marks the case where no settings file is written, so the path given names a
    // file that does not exist.
    QTest::newRow("no file") << QByteArray() << true;
    QTest::newRow("yes") << QByteArray("# shots\r\nScreenshot = yes\r\n") << true;
    QTest::newRow("no") << QByteArray("SCREENSHOT=NO\r\n") << false;
}

void StartUpTest::screenshotButton() {
    QFETCH(QByteArray, settings);
    QFETCH(bool, visible);
    const QString path =
        settings.isNull() ? folder_.filePath("missing.ini") : writeSettings(settings);
    Form1 form;
    StartUp(form, path);
    form.show();
    QCOMPARE(form.command1()->isVisible(), visible);
}

void StartUpTest::screenshotGoesToTheConfiguredFolder() {
    QTemporaryDir shots;
    const QString imagePath = shots.path() + '/';
    Form1 form;
    StartUp(form, writeSettings("IMAGE_PATH=" + imagePath.toUtf8()));
    form.show();

    form.command1()->click();

    const QString fileName =
        imagePath + "stars_me_" + QDate::currentDate().toString("ddMMyyyy") + ".bmp";
    QCOMPARE(form.text7()->text(), fileName + " saved");
    QCOMPARE(QImage(fileName, "BMP").size(), form.clientArea()->size());
}

void StartUpTest::exitEndsTheProgram() {
    Form1 form;
    StartUp(form, folder_.filePath("missing.ini"));
    form.show();
    // The zero-delay shot triggers Exit once exec's loop is running. The five-second fallback ends
    // the loop with 1, so a dead Exit fails the comparison instead of hanging.
    QTimer::singleShot(0, form.menuFileExit(), &QAction::trigger);
    QTimer fallback; // ends the loop only if "Exit" did nothing
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    fallback.start(5000);
    QCOMPARE(QApplication::exec(), 0);
}

void StartUpTest::infoOpensOnce() {
    Form1 form;
    StartUp(form, folder_.filePath("missing.ini"));
    form.show();
    // Triggering twice must leave exactly one Info child, visible, and no modal widget, so the
    // form is not blocked.
    form.mnuInfo()->trigger();
    form.mnuInfo()->trigger();
    const QList<Info*> infos = form.findChildren<Info*>();
    QCOMPARE(infos.size(), 1);
    QVERIFY(infos.front()->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

} // namespace quorvel

QTEST_MAIN(quorvel::StartUpTest)
#include "startup_test.moc"
