#include "ProcessorFixture.h"
#include "RealtimeProbe.h"

#include <cmath>
#include <string>
#include <vector>

using namespace korvex;
using namespace korvex::test;

namespace {

void loadTone(IntegrationAudioProcessor& processor, const std::string& key, std::size_t frames, double frequency)
{
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 48000.0));
        right[i] = -left[i];
    }
    processor.addSharedResource(key, left, right);
}

// Note-ons every 0.1 beat (about every 9 blocks of 256 frames at 120 BPM), so that blocks with a note
// start come often: prepared ahead on the spare processor when seen coming, bridged after a jump.
std::string denseNotes(double offset)
{
    std::string seq = "[";
    for (int k = 0; k < 40; ++k)
        seq += (k ? ", " : "") + std::string(R"({"time": )") + std::to_string(offset + 0.1 * k) + R"(, "value": )" + (k % 5 == 4 ? "0" : "1") + "}";
    return seq + "]";
}

}  // namespace

using StretchedSequenceThroughProcessor = ProcessorFixture;

// The stretched node through processBlock while the page changes its properties, the host changes
// tempo (fades, rate switches, re-syncs), jumps and stops, and the processor resets its nodes.
TEST_F(StretchedSequenceThroughProcessor, PlaybackNeverAllocatesFreesOrLocks)
{
    prepare(48000.0, 256);
    loadTone(*processor, "a", 96000, 440.0);
    loadTone(*processor, "b", 30000, 660.0);
    ASSERT_EQ(processor->applyInstructions(R"([[0, 1, "root"], [0, 2, "root"], [0, 3, "kxsampleseqstretch"],
        [3, 3, "path", "a"], [3, 3, "seq", )" + denseNotes(0.0) + R"(], [3, 3, "sampleBpm", 90], [3, 3, "shift", 7],
        [3, 1, "channel", 0], [3, 2, "channel", 1], [2, 1, 3, 0], [2, 2, 3, 1], [4, [1, 2]], [5]])"),
              0);

    FakePlayHead host;
    processor->setPlayHead(&host);
    processor->setFollowHostTransport(true);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    const std::string changes[] = {
        R"([[3, 3, "shift", -12], [3, 3, "sampleBpm", 120]])",
        R"([[3, 3, "path", "b"], [3, 3, "seq", )" + denseNotes(0.05) + "]]",
        R"([[3, 3, "shift", 0.5], [3, 3, "sampleBpm", 0]])",
        R"([[3, 3, "path", "a"], [3, 3, "sampleBpm", 30], [3, 3, "shift", 12]])",
    };
    const double tempos[] = {120.0, 100.0, 137.0, 100.0, 60.0};
    double beats = 0.0;
    float loudest = 0.0f;
    for (int round = 0; round < 40; ++round) {
        if (round % 3 == 0)
            ASSERT_EQ(processor->applyInstructions(changes[round / 3 % 4]), 0);
        if (round % 7 == 6)
            processor->releaseResources();  // resets every node
        const double bpm = tempos[round % 5];
        if (round % 11 == 10)
            beats += 1.37;  // a host jump
        for (int b = 0; b < 12; ++b) {
            host.position = hostPosition(bpm, round % 9 != 8, beats);
            const RealtimeCounts counts = countDuring([&] { processor->processBlock(buffer, midi); });
            ASSERT_EQ(counts.allocations, 0u) << round;
            ASSERT_EQ(counts.deallocations, 0u) << round;
            ASSERT_EQ(counts.locks, 0u) << round;
            ASSERT_EQ(counts.blockingCalls, 0u) << round;
            loudest = std::max(loudest, buffer.getMagnitude(0, 0, 256));
            beats += 256.0 / 48000.0 * bpm / 60.0;
        }
        processor->pumpOutgoingEvents();
    }
    EXPECT_GT(loudest, 0.1f) << "the node played";
    processor->setPlayHead(nullptr);
}
