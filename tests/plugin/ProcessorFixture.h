#pragma once

// Drives a processor the way a host does, on the test's thread: prepare, run the pending rebuild,
// apply batches, render blocks. A probe node type records the transport each block hands the graph.

#include <elem/GraphNode.h>
#include <elem/Runtime.h>
#include <plugin/ProcessorFactory.h>
#include <plugin/TransportContext.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <string>
#include <vector>

namespace korvex::test {

// Outputs nothing; remembers the transport of its last block and how often it was reset.
class TransportProbeNode : public elem::GraphNode {
public:
    using GraphNode::GraphNode;
    void process(const elem::BlockContext& context) override
    {
        seen = *static_cast<const TransportContext*>(context.userData);
        std::fill_n(context.outputData[0], context.numSamples, 0.0f);
    }
    void reset() override { ++resets; }

    TransportContext seen {};
    int resets = 0;
};

class FakePlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

inline juce::AudioPlayHead::PositionInfo hostPosition(std::optional<double> bpm, bool playing, std::optional<double> ppq)
{
    juce::AudioPlayHead::PositionInfo info;
    if (bpm)
        info.setBpm(*bpm);
    if (ppq)
        info.setPpqPosition(*ppq);
    info.setIsPlaying(playing);
    return info;
}

class ProcessorFixture : public testing::Test {
protected:
    ProcessorFixture() : processor(createIntegrationProcessor())
    {
        processor->getEventBus()->subscribe("javascript-eval-requested", [this](const std::any& payload) {
            scripts.push_back(std::any_cast<std::string>(payload));
            return ObserverStatus::Keep;
        });
    }

    void prepare(double sampleRate = 48000.0, int blockSize = 64)
    {
        processor->prepareToPlay(sampleRate, blockSize);
        processor->handleUpdateNowIfNeeded();
    }

    // A graph whose only node records the transport; returns the probe.
    std::shared_ptr<TransportProbeNode> addTransportProbe()
    {
        auto runtime = processor->getLatestRuntime();
        std::shared_ptr<TransportProbeNode> probe;
        runtime->registerNodeType("transportprobe", [&probe](elem::NodeId id, double sr, int bs) {
            probe = std::make_shared<TransportProbeNode>(id, sr, bs);
            return probe;
        });
        EXPECT_EQ(processor->applyInstructions(R"([[0, 1, "root"], [0, 2, "transportprobe"], [3, 1, "channel", 0],
            [2, 1, 2, 0], [4, [1]], [5]])"), 0);
        return probe;
    }

    juce::AudioBuffer<float> renderBlock(int numSamples = 64, int channels = 2, float fill = 0.5f)
    {
        juce::AudioBuffer<float> buffer(channels, numSamples);
        for (int c = 0; c < channels; ++c)
            std::fill_n(buffer.getWritePointer(c), numSamples, fill);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        return buffer;
    }

    std::unique_ptr<IntegrationAudioProcessor> processor;
    std::vector<std::string> scripts;
};

}  // namespace korvex::test
