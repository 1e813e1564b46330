/*
 * Tests saveScreenshot, which writes an RGBA picture as a PNG into a folder under a name built
 * from a time stamp and returns either the path or an error text. Each test gets a fresh folder
 * from mkdtemp and a fixed local time, and the folder is deleted in TearDown. The written file is
 * read back with libpng's simplified API and compared pixel for pixel. Taken names, including a
 * dangling symbolic link, must lead to numbered names rather than being written through, and a
 * failed save must leave no file behind.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/screenshot_file.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

class Screenshots : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvel_shots_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // 2026-03-04 05:06:07 local time.
        std::tm local{};
        // tm_year counts from 1900 and tm_mon from 0; tm_isdst = -1 lets mktime settle daylight
        // saving itself, so the clock fields stay as given.
        local.tm_year = 126;
        local.tm_mon = 2;
        local.tm_mday = 4;
        local.tm_hour = 5;
        local.tm_min = 6;
        local.tm_sec = 7;
        local.tm_isdst = -1;
        when = std::mktime(&local);
        // A 3 x 2 picture with every pixel different.
        for (int i = 0; i < 6; ++i)
            pixels.push_back(Rgba{uint8_t(10 * i), uint8_t(100 + i), uint8_t(250 - i), 0xFF});
    }
    void TearDown() override { fs::remove_all(folder); }

    // Width 3 and height 2 match the six row-major pixels pushed in SetUp.
    ScreenshotResult save() { return saveScreenshot(folder, when, pixels.data(), 3, 2); }

    std::string folder;
    std::time_t when = 0;
    std::vector<Rgba> pixels;
};

std::vector<Rgba> readRgbaPng(const std::string& path, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // An empty vector on failure never equals the expected pixels, so a read error fails the
    // comparison.
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // Asking for PNG_FORMAT_RGBA converts whatever the file stores into four 8-bit channels per
    // pixel, matching Rgba; the stride of 0 below means packed rows.
    image.format = PNG_FORMAT_RGBA;
    width = int(image.width);
    height = int(image.height);
    std::vector<Rgba> read(image.width * image.height);
    if (!png_image_finish_read(&image, nullptr, read.data(), 0, nullptr))
        return {};
    return read;
}

TEST_F(Screenshots, WritesThePixelsUnderATimeStampedName) {
    const ScreenshotResult result = save();
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.path, folder + "/corvel-20260304-050607.png");
    int width = 0, height = 0;
    EXPECT_EQ(readRgbaPng(result.path, width, height), pixels);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
}

TEST_F(Screenshots, NeverReplacesAFileThatIsThere) {
    // Someone's file under the first name, and a dangling symbolic link under
    // the second: neither is written through.
    const std::string first = folder + "/corvel-20260304-050607.png";
    const std::string second = folder + "/corvel-20260304-050607-2.png";
    std::ofstream(first) << "keep me";
    // If the save followed the link, the target file would appear, which the final check rules
    // out.
    ASSERT_EQ(symlink((folder + "/target").c_str(), second.c_str()), 0);

    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const ScreenshotResult result = save();
        ASSERT_EQ(result.error, "") << i;
        paths.push_back(result.path);
    }
    // Each save sees the file the previous one made, so after the two taken names the saves get
    // -3, -4 and -5.
    EXPECT_EQ(paths, (std::vector<std::string>{folder + "/corvel-20260304-050607-3.png",
                                               folder + "/corvel-20260304-050607-4.png",
                                               folder + "/corvel-20260304-050607-5.png"}));
    std::ifstream kept(first);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_FALSE(fs::exists(folder + "/target"));
}

TEST_F(Screenshots, AFolderThatCannotBeWrittenIsAnErrorWithNoFileLeft) {
    // The missing subfolder makes creating the file fail; the error must quote the full intended
    // path, the path must be empty, and nothing may be created in the test folder.
    const ScreenshotResult missing = saveScreenshot(folder + "/missing", when, pixels.data(), 3, 2);
    EXPECT_EQ(missing.path, "");
    EXPECT_NE(
        missing.error.find("can't create '" + folder + "/missing/corvel-20260304-050607.png'"),
        std::string::npos)
        << missing.error;
    EXPECT_TRUE(fs::is_empty(folder));
}

} // namespace
} // namespace corvel
