/*
 * Checks that describeCapture always returns the file's name and gives a duration only for real
 * MP3 input. A whole MP3 gives its decoded length. One behind an ID3v2 tag must land within one
 * frame. A file cut after its first frame gives zero. A WAV, random bytes and a missing file give
 * no duration at all. The truncated and random inputs are written to the temp folder before the
 * table is read.
 */
#include <studioone/CaptureResult.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace korvex {
namespace {

namespace fs = std::filesystem;

TEST(CaptureResult, AnMp3StreamHasTheDurationThatDecodesAndAnythingElseTheNameAlone)
{
    const fs::path fixtures = KORVEX_AUDIO_FIXTURES;
    const fs::path garbage = fs::temp_directory_path() / "0b7c2f0e-not-audio.mp3";
    // 4096 copies of a single byte value, written so the file exists but holds nothing the decoder
    // can use.
    std::ofstream(garbage, std::ios::binary) << std::string(4096, '\x5A');
    const fs::path truncated = fs::temp_directory_path() / "truncated.mp3";
    {
        std::ifstream in(fixtures / "tones-44100-stereo.mp3", std::ios::binary);
        // Keeps just the first 600 bytes, which the truncated case relies on covering the
        // gapless-tag frame and part of the next one.
        std::string head(600, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(truncated, std::ios::binary) << head;
    }

    // The ID3 case's tolerance is one 1152-sample frame at 22050 Hz: 1000 * 1152 / 22050 ≈ 52.2
    // ms.
    const struct {
        fs::path file;
        std::optional<double> durationMs;
        double tolerance;
    } cases[] = {
        {fixtures / "tones-44100-stereo.mp3", 1000.0, 0.0},                      // 44100 frames, gapless tag
        {fixtures / "tone-22050-mono-id3.mp3", 500.0, 1000.0 * 1152 / 22050},  // behind an ID3v2 tag: within a frame
        // Its first frame (the gapless tag) and part of the next: the decoder exists, and nothing decodes.
        {truncated, 0.0, 0.0},
        {fixtures / "tones-44100-stereo.wav", std::nullopt, 0.0},              // not an MP3
        {garbage, std::nullopt, 0.0},
        {fs::temp_directory_path() / "missing.mp3", std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        const auto result = describeCapture(c.file);
        EXPECT_EQ(result.fileName, c.file.filename().string());
        // An assert, not an expect, so a missing duration stops the test before the optional is
        // dereferenced.
        ASSERT_EQ(result.durationMs.has_value(), c.durationMs.has_value()) << c.file;
        if (c.durationMs) {
            EXPECT_NEAR(*result.durationMs, *c.durationMs, c.tolerance) << c.file;
        }
    }
}

}  // namespace
}  // namespace korvex
