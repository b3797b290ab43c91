#pragma once

// The host transport of every block, from a host that reports it only when it changes. An LV2 host sends
// its transport as a time:Position event when it starts, stops, jumps or changes tempo, and says nothing
// in between; JUCE's LV2 play head answers only in the blocks that carry such an event. This keeps the
// last report and runs it on at its tempo while it plays, so the engine sees the transport in every
// block as a VST3 host's play head gives it.
//
// JUCE takes the position in quarter notes from time:beat alone, which hosts such as jalv leave out
// (they send the frame, the bar and the beat within it): a report without one is placed by its time at
// its tempo (exact while the tempo has stayed the same since zero).
//
// Audio thread only: no allocation, no locks.

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvex {

class ChangeReportedTransport {
public:
    using Position = juce::AudioPlayHead::PositionInfo;

    // The transport for a block of numSamples at sampleRate, given the play head's answer for it (empty
    // without a report in this block); empty until the first report.
    juce::Optional<Position> forBlock(const juce::Optional<Position>& report, int numSamples, double sampleRate);

    static constexpr double defaultBpm = 120.0;

private:
    juce::Optional<Position> last;  // the last report, run on to the start of the next block
};

}  // namespace korvex
