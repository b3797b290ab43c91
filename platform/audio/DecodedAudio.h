#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvex::audio {

// A whole file decoded to planar float channels.
struct DecodedAudio {
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;  // all of equal length
    std::string formatName;                    // the reader's: "MP3", "WAV" or "Ogg Vorbis"

    std::size_t numFrames() const { return channels.empty() ? 0 : channels.front().size(); }
};

}  // namespace korvex::audio
