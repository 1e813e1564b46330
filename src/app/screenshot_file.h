#pragma once

// The window's screenshots as PNG files that never replace an earlier file.

#include <ctime>
#include <string>

#include "app/screen_model.h"

namespace corvel {

struct ScreenshotResult {
    std::string path;  // the file written; empty on failure
    std::string error; // why nothing was written
};

// Writes width x height pixels (top row first) into a new file in folder
// named corvel-YYYYMMDD-HHMMSS.png after the local time `when`, or with
// -2, -3, ... added when that name is taken. The name is claimed with
// O_CREAT | O_EXCL, so no existing file is ever opened for writing.
ScreenshotResult saveScreenshot(const std::string& folder, std::time_t when, const Rgba* pixels,
                                int width, int height);

} // namespace corvel
