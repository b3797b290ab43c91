#pragma once

// RIFF/WAVE reading and writing. Reading accepts PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and
// 64 bits, plain or WAVE_FORMAT_EXTENSIBLE, with chunks in any order and odd-sized chunks padded.

#include "DecodedAudio.h"
#include "FormatReader.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvex::audio {

struct WavError : AudioDecodeError {
    using AudioDecodeError::AudioDecodeError;
};

// Whether the bytes start like a RIFF/WAVE file (the reader would try them).
bool looksLikeWav(std::span<const std::uint8_t> bytes);

// A reader over the bytes, or nullptr when they do not start like a RIFF/WAVE file. Throws WavError
// for a RIFF/WAVE file it cannot read (no format or data chunk, an unsupported encoding). A data chunk
// cut short keeps the whole frames that are there. Any channel count; the caller sets limits.
std::unique_ptr<FormatReader> openWav(std::span<const std::uint8_t> bytes);

// Decodes every channel at the file's own rate. Throws WavError with a readable message for anything
// it cannot decode.
DecodedAudio decodeWav(std::span<const std::uint8_t> bytes);

// 32-bit IEEE float WAV of the given planar channels (all of equal length).
std::vector<std::uint8_t> encodeFloatWav(const std::vector<std::vector<float>>& channels, double sampleRate);

}  // namespace korvex::audio
