/*
 * Runs the built program as a child process with --render-previews and judges it by its exit
 * status, its output and the files it leaves. Each test writes into its own temporary directory,
 * so none depends on another's files. A sorted copy of kFiles is the full set expected in an empty
 * or new folder.
 */
#include "Subprocess.h"
#include "TempDir.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace meterly {
namespace {

const std::vector<std::string> kFiles
    = {"light-warnings.png", "dark-warnings.png", "light-fuel.png", "light-fuel-grok.png", "light-reset.png",
        "light-reset-grok.png", "dark-fuel.png", "dark-fuel-grok.png", "dark-reset.png", "dark-reset-grok.png"};

TEST(RenderPreviews, TenSheetsOnTheirBackgrounds)
{
    test::TempDir home;
    const auto target = home / "missing/nested/previews";
    const auto result = test::runProcess({test::meterlyBinary().string(), "--render-previews", target.string()}, "",
        {{"HOME", home.path().string()}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    std::vector<std::string> expected = kFiles;
    std::sort(expected.begin(), expected.end());
    // Stops here on a mismatch, since the loop below opens each file by name.
    ASSERT_EQ(test::entries(target), expected);
    for (const auto& name : kFiles) {
        SCOPED_TRACE(name);
        const QImage image(QString::fromStdString((target / name).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 1080);
        EXPECT_GT(image.height(), 540);
        const QColor corner = image.pixelColor(3, 3);
        // rfind with position 0 is a prefix test: "dark-fuel.png" matches at 0, while
        // "light-fuel.png" gives npos and takes the light colour.
        const QColor expectedBackground = name.rfind("dark", 0) == 0 ? QColor(28, 28, 31) : QColor(250, 250, 251);
        EXPECT_EQ(corner.rgb(), expectedBackground.rgb());
    }
}

TEST(RenderPreviews, AnEmptyPathIsTheCurrentFolder)
{
    test::TempDir home;
    const auto folder = home / "here";
    std::filesystem::create_directories(folder);
    // The word after the script becomes $0, so the folder is $1 and the binary $2. exec replaces
    // the shell, so the status is the program's own.
    const auto result = test::runProcess({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" --render-previews ''", "sh",
                                             folder.string(), test::meterlyBinary().string()},
        "", {{"HOME", home.path().string()}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> expected = kFiles;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::entries(folder), expected);
}

TEST(RenderPreviews, ReplacesOwnFilesAndLeavesOthers)
{
    test::TempDir dir;
    test::writeText(dir / "light-fuel.png", "stale");
    test::writeText(dir / "notes.txt", "mine");
    const auto result
        = test::runProcess({test::meterlyBinary().string(), "--render-previews", dir.path().string()}, "", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(test::readText(dir / "notes.txt"), "mine");
    // The text "stale" does not decode as an image, so a non-null one proves the file was
    // rewritten.
    EXPECT_FALSE(QImage(QString::fromStdString((dir / "light-fuel.png").string())).isNull());
    // Ten sheets plus notes.txt; the replaced sheet counts once.
    EXPECT_EQ(test::entries(dir.path()).size(), 11u);
}

TEST(RenderPreviews, AnUncreatableDirectoryWritesNothingAndSaysNothing)
{
    test::TempDir dir;
    // A regular file as the parent makes creating the directory fail whatever the user's
    // permissions.
    test::writeText(dir / "file", "in the way");
    const auto result = test::runProcess(
        {test::meterlyBinary().string(), "--render-previews", (dir / "file/previews").string()}, "", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"file"});
}

} // namespace
} // namespace meterly
