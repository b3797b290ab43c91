/*
 * Finds attacks in planar audio streamed in by feed, which sums each frame's energy and
 * first-difference energy over all channels and calls endBlock every 64 frames. endBlock keeps the
 * last 20 block sums in two rings, tests the mean of the newest 4 against the loudest earlier
 * block, and writes the attack's absolute frame into a 32-entry ring that between reads. reset
 * clears all of this and sets the frame count.
 */
#include "OnsetDetector.h"

#include <algorithm>

namespace korvex::stretch {

namespace {

// Below this block energy (about -80 dBFS per frame) nothing counts as an attack.
constexpr double silence = 1.0e-8 * 64;
// Power ratio the recent mean must exceed over the loudest earlier block: 4x power is 6 dB.
constexpr double jump = 4.0;

}  // namespace

void OnsetDetector::reset(std::int64_t start)
{
    position = start;
    lastSample.fill(0.0f);
    energy = difference = 0.0;
    filled = 0;
    energyHistory.fill(0.0);
    differenceHistory.fill(0.0);
    historyIndex = 0;
    // Starting already past the refractory span lets the very first block be an attack.
    blocksSinceOnset = refractoryBlocks;
    onsetCount = onsetNext = 0;
}

void OnsetDetector::feed(const float* const* input, int channels, std::int64_t from, std::int64_t count)
{
    // Channels beyond the eight kept last samples are ignored.
    channels = std::min(channels, static_cast<int>(lastSample.size()));
    for (std::int64_t i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
            const float x = input == nullptr || input[c] == nullptr ? 0.0f : input[c][from + i];
            // lastSample persists across calls and blocks, so the difference at a block edge is
            // still continuous.
            const float d = x - lastSample[static_cast<std::size_t>(c)];
            lastSample[static_cast<std::size_t>(c)] = x;
            energy += static_cast<double>(x) * x;
            difference += static_cast<double>(d) * d;
        }
        ++position;
        if (++filled == blockFrames)
            endBlock();
    }
}

void OnsetDetector::endBlock()
{
    energyHistory[static_cast<std::size_t>(historyIndex)] = energy;
    differenceHistory[static_cast<std::size_t>(historyIndex)] = difference;
    // historyIndex now points at the oldest slot, which the lambda below reads as age 0.
    historyIndex = (historyIndex + 1) % historyBlocks;
    energy = difference = 0.0;
    filled = 0;

    // Oldest first: the 16 blocks before, then the 4 recent ones.
    const auto at = [&](const std::array<double, historyBlocks>& history, int age) {
        return history[static_cast<std::size_t>((historyIndex + age) % historyBlocks)];
    };
    constexpr int earlierBlocks = historyBlocks - recentBlocks;
    double energyBefore = 0.0, differenceBefore = 0.0, energyRecent = 0.0, differenceRecent = 0.0;
    for (int i = 0; i < historyBlocks; ++i) {
        if (i < earlierBlocks) {
            energyBefore = std::max(energyBefore, at(energyHistory, i));
            differenceBefore = std::max(differenceBefore, at(differenceHistory, i));
        } else {
            energyRecent += at(energyHistory, i);
            differenceRecent += at(differenceHistory, i);
        }
    }
    const double energyLimit = jump * energyBefore;
    const double differenceLimit = jump * differenceBefore;
    const bool attack = (energyRecent / recentBlocks > silence && energyRecent / recentBlocks > energyLimit)
        || (differenceRecent / recentBlocks > silence && differenceRecent / recentBlocks > differenceLimit);

    // After an onset, 8 blocks (512 frames) must pass before another one is recorded.
    if (attack && blocksSinceOnset >= refractoryBlocks) {
        int first = earlierBlocks;
        // Falls back to the newest block if none of the recent four exceeds the limits alone.
        while (first < historyBlocks - 1 && at(energyHistory, first) <= energyLimit && at(differenceHistory, first) <= differenceLimit)
            ++first;
        // position is the frame after this block, so block age i starts (20 - i) x 64 frames back:
        // first = 16 gives position - 256.
        onsets[static_cast<std::size_t>(onsetNext)] = position - static_cast<std::int64_t>(historyBlocks - first) * blockFrames;
        onsetNext = (onsetNext + 1) % capacity;
        // Once 32 onsets are kept, each new one overwrites the oldest.
        onsetCount = std::min(onsetCount + 1, capacity);
        blocksSinceOnset = 0;
    } else {
        ++blocksSinceOnset;
    }
}

int OnsetDetector::between(std::int64_t from, std::int64_t to, std::int64_t* out, int capacity) const
{
    // The ring holds attacks in the order they were found, which is time order.
    int count = 0;
    // Before the ring fills, the oldest entry is slot 0; afterwards it is the slot to be written
    // next.
    const int oldest = onsetCount < OnsetDetector::capacity ? 0 : onsetNext;
    for (int i = 0; i < onsetCount && count < capacity; ++i) {
        const std::int64_t at = onsets[static_cast<std::size_t>((oldest + i) % OnsetDetector::capacity)];
        if (at >= from && at < to)
            out[count++] = at;
    }
    return count;
}

}  // namespace korvex::stretch
