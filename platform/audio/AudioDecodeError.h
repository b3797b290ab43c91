#pragma once

#include <stdexcept>

namespace korvex::audio {

// A file that a decoder took on but cannot turn into audio. The message is meant for people: it names
// the format and what is wrong.
struct AudioDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// No decoder recognised the bytes.
struct UnrecognisedAudioError : AudioDecodeError {
    using AudioDecodeError::AudioDecodeError;
};

// The file decoded to no frames at all: it is empty, or too short to convert to the target rate.
struct NoAudioFramesError : AudioDecodeError {
    using AudioDecodeError::AudioDecodeError;
};

// The caller's stop check asked the decode to end before it was done. Nothing is wrong with the file,
// so it is no AudioDecodeError.
struct DecodeStoppedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace korvex::audio
