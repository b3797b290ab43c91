#pragma once

// Ogg Vorbis through libvorbisfile, read from memory. Chained streams are read through as long as every
// link keeps the first link's channel count and sample rate.

#include "FormatReader.h"

#include <cstdint>
#include <memory>
#include <span>

namespace korvex::audio {

// A reader over the bytes, or nullptr when they are not an Ogg stream, or an Ogg stream of another
// codec. Throws AudioDecodeError for an Ogg Vorbis stream whose headers cannot be read.
std::unique_ptr<FormatReader> openOggVorbis(std::span<const std::uint8_t> bytes);

}  // namespace korvex::audio
