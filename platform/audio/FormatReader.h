#pragma once

// One open audio file, read front to back in blocks of planar float frames. Each format has a function
// that opens bytes as a reader, or returns nullptr when the bytes are not of its format, so that the
// next format may try them. The reader reads the caller's bytes in place: they must outlive it.
//
// Any thread; one thread at a time per reader.

#include "AudioDecodeError.h"

#include <cstddef>

namespace korvex::audio {

class FormatReader {
public:
    virtual ~FormatReader() = default;

    // "MP3", "WAV" or "Ogg Vorbis".
    virtual const char* formatName() const = 0;
    virtual double sampleRate() const = 0;
    virtual std::size_t numChannels() const = 0;
    // Frames the file is expected to hold: exact for well-formed files, a size hint otherwise.
    virtual std::size_t expectedFrames() const = 0;

    // Writes up to maxFrames frames into channels[0..numChannels()); returns how many, 0 at the end.
    // Throws AudioDecodeError when the data cannot be decoded.
    virtual std::size_t read(float* const* channels, std::size_t maxFrames) = 0;
};

}  // namespace korvex::audio
