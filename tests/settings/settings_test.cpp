/*
 * Google Test cases for reading settings. LoadSettings parses text into a Settings value under a
 * file-name case mode, ReadSettingsFile does this for a file on disk, and FindSettingsFile picks
 * the program folder's conf.ini or the user's. Table-driven cases use PrintTo and the name
 * lambdas, so each row is reported by its own name.
 */
#include "settings.h"
#include "settings_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

namespace quorvel {
namespace {

struct SettingsCase {
    const char* name;
    const char* text;
    // With Insensitive, the image path comes back with its ASCII letters upper-cased.
    FileNameCase fileNames;
    const char* imagePath;
    bool buttonVisible;
};

// Google Test calls this to print a parameter, so failures show the row name rather than raw
// bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadSettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(LoadSettingsTest, GivesSettings) {
    const SettingsCase& c = GetParam();
    Settings settings;
    LoadSettings(c.text, settings, c.fileNames);
    EXPECT_EQ(settings.ImagePath, c.imagePath);
    EXPECT_EQ(settings.screenshotButtonVisible, c.buttonVisible);
}

// Names for the two case modes, after the platforms whose rows use them.
constexpr auto Windows = FileNameCase::Insensitive;
constexpr auto Linux = FileNameCase::Sensitive;

// The rows show the rules: keys match in any case, and blanks around keys and values are trimmed.
// The button is only visible for YES in any case, and "Y" or empty hides it. Lines without "=" and
// unknown keys are ignored, and a later line overrides an earlier one. Only the first "=" splits a
// line. A leading byte order mark is skipped, and non-ASCII bytes pass unchanged while ASCII
// letters are upper-cased.
INSTANTIATE_TEST_SUITE_P(
    Lines, LoadSettingsTest,
    testing::Values(
        SettingsCase{"Empty", "", Linux, "", true},
        SettingsCase{"CommentSpacesAndCaseOnWindows",
                     "# where shots go\r\nimage_path = c:\\tlm\\\r\nScreenshot=yes\r\n", Windows,
                     "C:\\TLM\\", true},
        SettingsCase{"FolderKeepsItsCaseElsewhere",
                     "# where shots go\nimage_path = /home/Ham/Shots/\nScreenshot=yes\n", Linux,
                     "/home/Ham/Shots/", true},
        SettingsCase{"ScreenshotNo", "SCREENSHOT=NO", Linux, "", false},
        SettingsCase{"ScreenshotY", "SCREENSHOT=Y", Linux, "", false},
        SettingsCase{"ScreenshotEmpty", "SCREENSHOT=", Linux, "", false},
        SettingsCase{"ScreenshotYesWithBlanks", "screenshot\t=  Yes \r\n", Linux, "", true},
        SettingsCase{"LineWithoutEquals", "IMAGE_PATH\r\nSCREENSHOT\r\n", Linux, "", true},
        SettingsCase{"EmptyValueClearsEarlierOne", "IMAGE_PATH=/a/\r\nIMAGE_PATH=\r\n", Linux, "",
                     true},
        SettingsCase{"LastLineWins",
                     "IMAGE_PATH=/a/\nSCREENSHOT=NO\nIMAGE_PATH=/b/\nSCREENSHOT=YES", Linux, "/b/",
                     true},
        SettingsCase{"OnlyTheFirstEqualsSplits", "IMAGE_PATH = /a=b/ ", Linux, "/a=b/", true},
        SettingsCase{"NoClosingSeparatorKept", "IMAGE_PATH=d:\\shots", Windows, "D:\\SHOTS", true},
        SettingsCase{"OtherKeysIgnored", "IMAGE_PATHS=/a/\nSCREEN SHOT=NO\n", Linux, "", true},
        SettingsCase{"ByteOrderMarkBeforeFirstKey", "\xEF\xBB\xBFSCREENSHOT=NO", Linux, "", false},
        SettingsCase{"NonAsciiFolderKept", "IMAGE_PATH=/home/j\xC3\xB6rg/", Windows,
                     "/HOME/J\xC3\xB6RG/", true}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// A missing file gives exactly a default-constructed Settings.
TEST(ReadSettingsFileTest, MissingFileGivesDefaults) {
    EXPECT_EQ(ReadSettingsFile(QStringLiteral("/nonexistent/conf.ini")), Settings{});
}

TEST(ReadSettingsFileTest, ReadsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("conf.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("IMAGE_PATH=/tmp/Shots/\r\nSCREENSHOT=no\r\n");
    file.close();

    const Settings settings = ReadSettingsFile(file.fileName());
    // The expected path depends on whether the host compares file names by case.
    EXPECT_EQ(settings.ImagePath,
              HostFileNameCase == FileNameCase::Sensitive ? "/tmp/Shots/" : "/TMP/SHOTS/");
    EXPECT_FALSE(settings.screenshotButtonVisible);
}

struct PlacesCase {
    const char* name;
    bool inProgramFolder;
    bool inUserFolder;
    const char* found; ///< "program" or "user": the folder whose conf.ini is read
};

void PrintTo(const PlacesCase& c, std::ostream* out) {
    *out << c.name;
}

class FindSettingsFileTest : public testing::TestWithParam<PlacesCase> {};

TEST_P(FindSettingsFileTest, ProgramFolderFirstThenTheUsers) {
    const PlacesCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("program")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("user")));
    // conf.ini is created only where the row asks for it. The short-circuit skips opening when it
    // is not wanted, so nothing is created there.
    for (const auto& [wanted, folder] :
         {std::pair{c.inProgramFolder, "program"}, std::pair{c.inUserFolder, "user"}}) {
        QFile file(dir.filePath(QStringLiteral("%1/conf.ini").arg(folder)));
        ASSERT_TRUE(!wanted || file.open(QIODevice::WriteOnly));
    }
    // The expected path is in the row's found folder; for Neither, the program folder's path is
    // returned even though no file exists there.
    EXPECT_EQ(FindSettingsFile(dir.filePath(QStringLiteral("program")),
                               dir.filePath(QStringLiteral("user"))),
              dir.filePath(QStringLiteral("%1/conf.ini").arg(c.found)));
}

INSTANTIATE_TEST_SUITE_P(
    Places, FindSettingsFileTest,
    testing::Values(PlacesCase{"BesideTheProgram", true, false, "program"},
                    PlacesCase{"BothPlacesTheProgramsWins", true, true, "program"},
                    PlacesCase{"OnlyTheUsers", false, true, "user"},
                    // Neither: the program folder's, missing, which leaves the defaults.
                    PlacesCase{"Neither", false, false, "program"}),
    [](const testing::TestParamInfo<PlacesCase>& info) { return info.param.name; });

} // namespace
} // namespace quorvel
