#pragma once

// RIFF/WAVE reading and writing. Reading accepts PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and
// 64 bits, plain or WAVE_FORMAT_EXTENSIBLE, with chunks in any order and odd-sized chunks padded.

#include "DecodedAudio.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::audio {

struct WavError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether the bytes start like a RIFF/WAVE file (the reader would try them).
bool looksLikeWav(std::span<const std::uint8_t> bytes);

// Decodes every channel. Throws WavError with a readable message for anything it cannot decode.
DecodedAudio decodeWav(std::span<const std::uint8_t> bytes);

// 32-bit IEEE float WAV of the given planar channels (all of equal length).
std::vector<std::uint8_t> encodeFloatWav(const std::vector<std::vector<float>>& channels, double sampleRate);

}  // namespace korvex::audio
