#pragma once

// What the page learns about a finished capture: the file's name, and its duration when the MP3
// decoder can read the file. Failing to decode is not an error; the page then gets the name alone.

#include <filesystem>
#include <optional>
#include <string>

namespace korvex {

struct CaptureResult {
    std::string fileName;             // the file-name part of the capture path ("fileName")
    std::optional<double> durationMs; // frames / sample rate * 1000, not rounded ("durationMs")
};

// Any thread that may read files; decodes the whole file.
CaptureResult describeCapture(const std::filesystem::path& path);

}  // namespace korvex
