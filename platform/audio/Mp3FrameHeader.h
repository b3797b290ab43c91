#pragma once

// MPEG audio Layer III frame headers, and the rule that decides whether bytes are an MP3 file.
//
// The MP3 decoder resynchronises on anything that looks like a frame header, and four random bytes
// pass for one often enough that a WAV or Ogg file, or text, could "decode" as a few frames of noise.
// So the decoder only takes bytes that start with an MP3 stream:
//   - optional ID3v2 tags, and any zero bytes (tag padding beyond the tag's size), then
//   - a Layer III frame header (not free-format, no reserved field), and
//   - right after that frame, a second header of the same MPEG version, sample rate and channel
//     count; or the first frame is the only one and ends exactly at the end of the bytes, or where
//     a trailing 128-byte ID3v1 tag begins.
//
// Any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvex::audio {

struct Mp3FrameHeader {
    int mpegVersion = 1;  // 1, 2, or 25 for MPEG 2.5
    int sampleRate = 0;
    int bitrateKbps = 0;
    int numChannels = 0;  // 1 or 2
    int samplesPerFrame = 0;
    std::size_t frameBytes = 0;  // header included
};

// The Layer III header at the start of the bytes, or nothing when the first four bytes are not one.
std::optional<Mp3FrameHeader> parseMp3FrameHeader(std::span<const std::uint8_t> bytes);

// Where the first frame of the MP3 stream starts, or nothing when the bytes are not an MP3 file.
std::optional<std::size_t> findMp3Stream(std::span<const std::uint8_t> bytes);

}  // namespace korvex::audio
