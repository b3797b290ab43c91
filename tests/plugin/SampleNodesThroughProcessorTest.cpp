#include "ProcessorFixture.h"
#include "RealtimeProbe.h"

#include <elem/Json.h>

using namespace korvex;
using namespace korvex::test;

namespace {

// A stereo ramp (left counts up, right counts down) long enough for a few seconds.
void loadRamp(IntegrationAudioProcessor& processor, const std::string& key, std::size_t frames)
{
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(i);
        right[i] = -static_cast<float>(i);
    }
    processor.addSharedResource(key, left, right);
}

constexpr const char* sequenceGraph = R"([[0, 1, "root"], [0, 2, "root"], [0, 3, "kxsampleseq"],
    [3, 3, "path", "ramp"], [3, 3, "seq", [{"time": 0, "value": 1}, {"time": 64, "value": 0}]],
    [3, 1, "channel", 0], [3, 2, "channel", 1], [3, 1, "fadeInMs", 0], [3, 2, "fadeInMs", 0],
    [2, 1, 3, 0], [2, 2, 3, 1], [4, [1, 2]], [5]])";

}  // namespace

using SampleNodesThroughProcessor = ProcessorFixture;

TEST_F(SampleNodesThroughProcessor, TheSequenceFollowsTheHostOrTheInternalTransport)
{
    prepare(48000.0, 512);
    loadRamp(*processor, "ramp", 480000);
    ASSERT_EQ(processor->applyInstructions(sequenceGraph), 0);

    // Following the host at beat 8 (frame 192000 of the buffer at 120 BPM).
    FakePlayHead host;
    host.position = hostPosition(120.0, true, 8.0);
    processor->setPlayHead(&host);
    processor->setFollowHostTransport(true);
    for (int i = 0; i < 4; ++i)
        renderBlock(512);
    auto block = renderBlock(512);
    // The host position stands still at beat 8: the node re-syncs to it every block, so each block
    // starts a new voice at frame 192000.
    EXPECT_GT(block.getSample(0, 511), 192000.0f * 0.5f);
    EXPECT_LT(block.getSample(0, 511), 192000.0f + 512.0f);
    EXPECT_EQ(block.getSample(1, 511), -block.getSample(0, 511));

    // The internal transport from 0: the buffer plays from frame 0 and keeps going.
    processor->setFollowHostTransport(false);
    host.position = hostPosition(120.0, false, 0.0);
    processor->restartTransport();
    for (int i = 0; i < 9; ++i)
        block = renderBlock(512);
    EXPECT_EQ(block.getSample(0, 100), 8.0f * 512.0f + 100.0f);
    processor->setPlayHead(nullptr);
}

TEST_F(SampleNodesThroughProcessor, ABlockLongerThanPreparedRendersLikeTheSameFramesInPreparedBlocks)
{
    prepare(48000.0, 256);
    loadRamp(*processor, "ramp", 480000);
    ASSERT_EQ(processor->applyInstructions(sequenceGraph), 0);
    processor->restartTransport();
    for (int i = 0; i < 4; ++i)
        renderBlock(256);  // past the 8 ms fades
    const auto longBlock = renderBlock(1000);
    // The internal transport moved on through the pieces: the buffer plays on without a re-sync.
    for (int i : {0, 255, 256, 700, 999})
        EXPECT_EQ(longBlock.getSample(0, i), 1024.0f + static_cast<float>(i)) << i;
}

TEST_F(SampleNodesThroughProcessor, PlaybackNeverAllocatesFreesOrLocksWhileThePageChangesThings)
{
    prepare(48000.0, 256);
    loadRamp(*processor, "a", 48000);
    loadRamp(*processor, "b", 24000);
    ASSERT_EQ(processor->applyInstructions(R"([[0, 1, "root"], [0, 2, "root"], [0, 3, "kxsampleseq"], [0, 4, "kxsample"],
        [0, 5, "phasor"], [0, 6, "const"], [0, 7, "add"], [3, 6, "value", 9], [2, 5, 6, 0], [2, 4, 5, 0],
        [3, 3, "path", "a"], [3, 3, "seq", [{"time": 0, "value": 1}, {"time": 0.5, "value": 0}, {"time": 1, "value": 1}]],
        [3, 4, "path", "a"], [3, 4, "mode", "loop"], [2, 7, 3, 0], [2, 7, 4, 0], [2, 1, 7, 0], [2, 2, 3, 1],
        [3, 1, "channel", 0], [3, 2, "channel", 1], [4, [1, 2]], [5]])"), 0);
    processor->restartTransport();
    // The page keeps both buffers loaded: held here, they survive the prunes, which release whatever
    // the nodes have moved past while the audio thread plays.
    const auto& resources = processor->getLatestRuntime()->getSharedResources();  // the pool keeps the runtime
    const elem::SharedResourcePtr keep[] = {resources.get("a"), resources.get("b")};

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    const char* changes[] = {
        R"([[3, 3, "path", "b"], [3, 4, "path", "b"]])",
        R"([[3, 3, "seq", [{"time": 0.1, "value": 1}]], [3, 4, "startOffset", 100], [3, 4, "channel", 1]])",
        R"([[3, 4, "mode", "gate"], [3, 4, "stopOffset", 50], [3, 3, "path", "a"]])",
        R"([[3, 3, "seq", [{"time": 0, "value": 1}, {"time": 2, "value": 0}]], [3, 4, "path", "a"]])",
    };
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(processor->applyInstructions(changes[round % 4]), 0);
        if (round % 7 == 0)
            processor->releaseResources();
        if (round % 5 == 0)
            processor->pruneSharedResources();
        for (int b = 0; b < 3; ++b) {
            const RealtimeCounts counts = countDuring([&] { processor->processBlock(buffer, midi); });
            ASSERT_EQ(counts.allocations, 0u) << round;
            ASSERT_EQ(counts.deallocations, 0u) << round;
            ASSERT_EQ(counts.locks, 0u) << round;
            ASSERT_EQ(counts.blockingCalls, 0u) << round;
        }
        processor->pumpOutgoingEvents();
    }
    EXPECT_GT(buffer.getMagnitude(0, 256), 0.0f);
}
