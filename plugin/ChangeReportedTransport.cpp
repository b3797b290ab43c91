/*
 * Keeps the host's last transport report and advances it by each block's length while it plays, so
 * blocks without a report still get a position.
 */
#include "ChangeReportedTransport.h"

namespace korvex {

juce::Optional<ChangeReportedTransport::Position> ChangeReportedTransport::forBlock(const juce::Optional<Position>& report, int numSamples,
                                                                                    double sampleRate)
{
    if (report.hasValue()) {
        last = report;
        // A report without a quarter-note position gets one from its time at its tempo: 3 s at 120
        // bpm gives 6.
        if (! last->getPpqPosition().hasValue())
            if (const auto seconds = last->getTimeInSeconds())
                last->setPpqPosition(*seconds * last->getBpm().orFallback(defaultBpm) / 60.0);
    }
    if (! last.hasValue())
        return {};

    // The block gets the position at its start, while last moves on to the next block's start: 512
    // samples at 48 kHz and 120 bpm add about 0.021 quarter notes.
    const auto current = last;
    if (last->getIsPlaying() && sampleRate > 0.0 && numSamples > 0) {
        const double seconds = numSamples / sampleRate;
        if (const auto ppq = last->getPpqPosition())
            last->setPpqPosition(*ppq + seconds * last->getBpm().orFallback(defaultBpm) / 60.0);
        if (const auto samples = last->getTimeInSamples())
            last->setTimeInSamples(*samples + numSamples);
        if (const auto time = last->getTimeInSeconds())
            last->setTimeInSeconds(*time + seconds);
    }
    return current;
}

}  // namespace korvex
