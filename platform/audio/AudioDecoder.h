#pragma once

// Whole audio files held in memory, decoded to planar float channels at a chosen sample rate. The
// formats are tried in a fixed order, MP3, WAV, Ogg Vorbis: each either takes the bytes or declines
// them, and the first that takes them decodes the file (its failure is final).
//
// Any thread: the audio loading jobs call this on the editor's worker pool, several at a time.

#include "AudioDecodeError.h"
#include "DecodedAudio.h"
#include "FormatReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>

namespace korvex::audio {

struct DecodeOptions {
    double targetSampleRate = 0.0;                              // convert to this rate when needsResampling() says so
    std::size_t maxFrames = std::numeric_limits<std::size_t>::max();  // keep at most this many frames of the result
    std::size_t maxChannels = 2;                                // a file with more channels fails
    std::function<bool()> shouldStop {};                        // asked between blocks of frames; true ends the decode
};

// A file at fileRate is converted for targetRate only when the target is above 0 and more than 1 Hz
// away from the file's rate.
bool needsResampling(double fileRate, double targetRate);

// The reader of the first format that takes the bytes, or nullptr when none does. Throws
// AudioDecodeError when a format takes them but cannot open them.
std::unique_ptr<FormatReader> openAudioReader(std::span<const std::uint8_t> bytes);

// Decodes the whole file. The result's rate is the target rate when it was converted, else the file's;
// formatName names the reader ("MP3" for MP3). A result cut by maxFrames is the start of the uncut one.
// Throws UnrecognisedAudioError when no format takes the bytes; AudioDecodeError when the format that
// took them fails: bad data, more than maxChannels channels, a sample rate that is not positive, a rate
// ratio outside 1/64 to 64, or no frames at all (an empty file, or one too short to convert):
// NoAudioFramesError (an AudioDecodeError) for a result without frames. DecodeStoppedError once
// shouldStop answers true. std::invalid_argument for a target rate that is not finite, or a frame or
// channel limit of 0.
DecodedAudio decodeAudio(std::span<const std::uint8_t> bytes, const DecodeOptions& options = {});

// The same for a reader that openAudioReader returned, read from where it stands.
DecodedAudio decodeAudio(FormatReader& reader, const DecodeOptions& options = {});

}  // namespace korvex::audio
