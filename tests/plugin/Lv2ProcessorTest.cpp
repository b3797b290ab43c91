// The processor as JUCE's LV2 wrapper creates it: the host's transport, reported only when it changes,
// reaches the graph in every block; the page gets no host-extension functions.

#include "ProcessorFixture.h"

namespace korvex::test {

namespace {

std::unique_ptr<IntegrationAudioProcessor> createAs(juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(type);
    auto processor = createIntegrationProcessor();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// A report as JUCE's LV2 play head makes it from jalv's time:Position (frame, speed, bar, beat in bar,
// tempo): no position in quarter notes, the time from the frame.
juce::AudioPlayHead::PositionInfo frameReport(double bpm, bool playing, double seconds)
{
    auto info = hostPosition(bpm, playing, std::nullopt);
    info.setTimeInSeconds(seconds);
    info.setTimeInSamples(static_cast<std::int64_t>(seconds * 48000.0));
    return info;
}

class Lv2Processor : public ProcessorFixture {
protected:
    Lv2Processor() { processor = createAs(juce::AudioProcessor::wrapperType_LV2); }
};

}  // namespace

TEST_F(Lv2Processor, TheHostTransportRunsOnBetweenReports)
{
    prepare(48000.0, 480);
    const auto probe = addTransportProbe();
    FakePlayHead host;
    processor->setPlayHead(&host);
    processor->setFollowHostTransport(true);
    constexpr double beatsPerBlockAt90 = 480.0 / 48000.0 * 90.0 / 60.0;

    // Nothing reported yet: the internal transport at 120 BPM, as with a VST3 host without a play head.
    renderBlock(480);
    EXPECT_EQ(probe->seen.bpm, 120.0);
    EXPECT_FALSE(probe->seen.playing);
    EXPECT_FALSE(processor->isHostPlaying());

    struct Step {
        const char* what;
        std::optional<juce::AudioPlayHead::PositionInfo> report;  // in this block; none: the host says nothing
        double bpm;
        bool hostPlaying;
        bool graphPlaying;
        std::optional<double> beats;  // the graph's position, when the host's drives it
    };
    const Step steps[] = {
        {"the host starts at beat 4", hostPosition(90.0, true, 4.0), 90.0, true, true, 4.0},
        {"one block later", std::nullopt, 90.0, true, true, 4.0 + beatsPerBlockAt90},
        {"two blocks later", std::nullopt, 90.0, true, true, 4.0 + 2 * beatsPerBlockAt90},
        {"it jumps to beat 16", hostPosition(90.0, true, 16.0), 90.0, true, true, 16.0},
        {"and runs on", std::nullopt, 90.0, true, true, 16.0 + beatsPerBlockAt90},
        {"it stops", hostPosition(90.0, false, 16.0 + 2 * beatsPerBlockAt90), 90.0, false, false, std::nullopt},
        {"and stays stopped", std::nullopt, 90.0, false, false, std::nullopt},
        {"a report by frame: 2 s at 120 BPM", frameReport(120.0, true, 2.0), 120.0, true, true, 4.0},
        {"runs on at 120 BPM", std::nullopt, 120.0, true, true, 4.0 + 480.0 / 48000.0 * 2.0},
    };
    for (const auto& step : steps) {
        host.position = step.report ? juce::Optional<juce::AudioPlayHead::PositionInfo>(*step.report) : juce::nullopt;
        renderBlock(480);
        EXPECT_EQ(probe->seen.bpm, step.bpm) << step.what;
        EXPECT_EQ(processor->getHostBpm(), static_cast<float>(step.bpm)) << step.what;
        EXPECT_EQ(processor->isHostPlaying(), step.hostPlaying) << step.what;
        EXPECT_EQ(probe->seen.playing, step.graphPlaying) << step.what;
        if (step.beats) {
            EXPECT_NEAR(probe->seen.positionBeats, *step.beats, 1e-9) << step.what;
        }
    }
    processor->setPlayHead(nullptr);
}

TEST_F(Lv2Processor, AReportBeforeTheFirstRuntimeCounts)
{
    FakePlayHead host;
    host.position = hostPosition(100.0, true, 8.0);
    processor->setPlayHead(&host);
    processor->setFollowHostTransport(true);
    processor->prepareToPlay(48000.0, 480);  // the runtime is built later, on the message thread
    renderBlock(480);
    host.position = juce::nullopt;
    processor->handleUpdateNowIfNeeded();
    const auto probe = addTransportProbe();
    renderBlock(480);
    EXPECT_TRUE(probe->seen.playing);
    EXPECT_EQ(probe->seen.bpm, 100.0);
    EXPECT_NEAR(probe->seen.positionBeats, 8.0 + 480.0 / 48000.0 * 100.0 / 60.0, 1e-9);
    processor->setPlayHead(nullptr);
}

TEST(ProcessorWrappers, OnlyTheLv2BuildLeavesOutTheHostExtensionFunctions)
{
    for (const auto& [type, observers] : {std::pair {juce::AudioProcessor::wrapperType_VST3, 1u}, {juce::AudioProcessor::wrapperType_Undefined, 1u},
                                         {juce::AudioProcessor::wrapperType_LV2, 0u}}) {
        const auto processor = createAs(type);
        EXPECT_EQ(processor->getEventBus()->countObservers("web-view-created"), observers) << juce::AudioProcessor::getWrapperTypeDescription(type);
    }
}

}  // namespace korvex::test
