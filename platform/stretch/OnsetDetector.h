#pragma once

// Finds attacks in the input as it streams in, so that frames can anchor the energy of an attack at
// the attack itself: a region's energy centroid lies after its onset by however long the sound
// decays, and stretching the centroid into place would make every attack land late.
//
// Works on 64-frame blocks: an attack is when the mean energy of the last 4 blocks, or their mean
// first-difference energy (the hats and snares that a decaying kick would hide), jumps 6 dB above the
// loudest of the 16 blocks before them; it lies at the first of those 4 blocks that made the jump.
// Against the loudest rather than the mean, a note down to 47 Hz, quiet and loud within each period,
// never reads as an attack. Keeps the last `capacity` attack positions.
//
// Threads: audio thread only, no allocation (fixed arrays).

#include <array>
#include <cstdint>

namespace korvex::stretch {

class OnsetDetector {
public:
    // Forgets all history; positions restart at `position`.
    void reset(std::int64_t position = 0);

    // Feeds `count` frames of `channels` planar channels starting at `from`; null reads as silence.
    void feed(const float* const* input, int channels, std::int64_t from, std::int64_t count);

    // Writes the attacks in [from, to), oldest first, at most `capacity` of them; returns how many.
    int between(std::int64_t from, std::int64_t to, std::int64_t* out, int capacity) const;

private:
    static constexpr int blockFrames = 64;
    static constexpr int recentBlocks = 4;
    static constexpr int historyBlocks = 16 + recentBlocks;
    static constexpr int capacity = 32;
    static constexpr int refractoryBlocks = 8;

    void endBlock();

    std::int64_t position = 0;  // absolute frame of the next input frame
    std::array<float, 8> lastSample{};
    double energy = 0.0;
    double difference = 0.0;
    int filled = 0;
    std::array<double, historyBlocks> energyHistory{};
    std::array<double, historyBlocks> differenceHistory{};
    int historyIndex = 0;
    int blocksSinceOnset = refractoryBlocks;
    std::array<std::int64_t, capacity> onsets{};
    int onsetCount = 0;
    int onsetNext = 0;
};

}  // namespace korvex::stretch
