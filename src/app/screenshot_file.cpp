/*
 * Saves an RGBA picture as a PNG named after the local time, in a given folder or the current one.
 * Names are tried in turn with O_EXCL, so an existing file is never overwritten and saves within
 * one second get distinct names. The first name created is written through writePng, and a failed
 * write removes it again.
 */
#include "app/screenshot_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/png_file.h"

namespace corvel {

namespace {

// Enough for many screenshots within one second.
constexpr int MaxNameAttempts = 1000;

// Attempt 1 gives corvel-STAMP.png, and later attempts add -2, -3 and so on before the extension.
std::string screenshotName(const std::string& folder, std::time_t when, int attempt) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string name = folder.empty() ? std::string() : folder + "/";
    name += "corvel-";
    name += stamp;
    if (attempt > 1)
        name += "-" + std::to_string(attempt);
    return name + ".png";
}

} // namespace

ScreenshotResult saveScreenshot(const std::string& folder, std::time_t when, const Rgba* pixels,
                                int width, int height) {
    for (int attempt = 1; attempt <= MaxNameAttempts; ++attempt) {
        std::string path = screenshotName(folder, when, attempt);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // EEXIST means the name is taken, so the next number is tried. Any other error ends the
        // search.
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return {{}, "can't create '" + path + "': " + std::strerror(errno)};
        std::FILE* file = ::fdopen(fd, "wb");
        if (!file) {
            // errno is saved before close and unlink can change it.
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return {{}, "can't write '" + path + "': " + std::strerror(error)};
        }
        // The pixels are passed as bytes starting at the first pixel's r, in the r, g, b, a order
        // writePng's Rgba format reads.
        bool written = writePng(file, width, height, PngPixels::Rgba, &pixels[0].r);
        // The close runs even after a failed writePng, and a failed close also counts as a failed
        // write.
        written = std::fclose(file) == 0 && written;
        if (!written) {
            // The file is ours, created just now: a half-written picture is no use.
            ::unlink(path.c_str());
            return {{}, "can't write '" + path + "'"};
        }
        return {path, {}};
    }
    return {{},
            "no free screenshot name for this second in '" + (folder.empty() ? "." : folder) + "'"};
}

} // namespace corvel
