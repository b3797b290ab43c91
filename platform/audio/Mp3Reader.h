#pragma once

// MP3 (MPEG-1, 2 and 2.5 Layer III) through libmpg123, read from memory. Gapless: the encoder's delay
// and padding, when the file records them, are not part of the frames read.

#include "FormatReader.h"

#include <cstdint>
#include <memory>
#include <span>

namespace korvex::audio {

// A reader over the bytes, or nullptr when they are not an MP3 file by the rule of findMp3Stream.
// Throws AudioDecodeError when they are but the decoder cannot open them.
std::unique_ptr<FormatReader> openMp3(std::span<const std::uint8_t> bytes);

}  // namespace korvex::audio
