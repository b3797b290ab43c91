// Loading audio through the page: the demo front end loads a file and plays it in the engine, the
// failures reach the page as rejections with their texts, the cache is pruned on request, and a
// window closed while a load hangs gives the connection up and answers nothing.

#include "PageHarness.h"

#include <webui/loading/LoopbackServer.h>

#include <plugin/IntegrationAudioProcessor.h>
#include <plugin/ProcessorFactory.h>
#include <webui/IntegrationAudioProcessorEditor.h>

#include <cmath>

namespace korvex::test {

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::string fixtureUrl(const std::string& name) { return std::string("file://") + KORVEX_AUDIO_FIXTURES + "/" + name; }

class AudioLoadingPage : public testing::Test {
protected:
    void SetUp() override
    {
        processor->prepareToPlay(sampleRate, blockSize);
        processor->handleUpdateNowIfNeeded();
        editor = openEditor();
        ASSERT_TRUE(waitForPage(view(), "__loadAudioResource__"));
    }

    std::unique_ptr<IntegrationAudioProcessorEditor> openEditor()
    {
        IntegrationAudioProcessorEditor::Configuration configuration;
        configuration.eventBus = processor->getEventBus();
        configuration.browser = sharedBrowser();
        return std::make_unique<IntegrationAudioProcessorEditor>(*processor, std::move(configuration));
    }
    WebView& view() { return editor->getWebView(); }

    // The left output of the next `frames` frames, rendered as the host would.
    std::vector<float> render(int frames)
    {
        std::vector<float> left;
        juce::AudioBuffer<float> block(2, blockSize);
        juce::MidiBuffer midi;
        for (int done = 0; done < frames; done += blockSize) {
            processor->processBlock(block, midi);
            left.insert(left.end(), block.getReadPointer(0), block.getReadPointer(0) + blockSize);
        }
        return left;
    }

    std::unique_ptr<IntegrationAudioProcessor> processor = createIntegrationProcessor();
    std::unique_ptr<IntegrationAudioProcessorEditor> editor;
};

}  // namespace

TEST_F(AudioLoadingPage, TheDemoLoadsAFileAndPlaysIt)
{
    const std::string url = fixtureUrl("tones-44100-stereo.wav");  // 1 kHz on the left at half scale, one second
    runInPage(view(), "document.getElementById('sample-url').value = " + Json(url).dump() + "; document.getElementById('play-sample').click(); 0");
    // "Playing." only once __loadAudioResource__ resolved true and the graph was applied.
    ASSERT_TRUE(waitFor([&] { return pollPage(view(), "document.getElementById('sample-status').textContent") == "Playing."; }, 60s))
        << pollPage(view(), "document.getElementById('sample-status').textContent");
    ASSERT_TRUE(processor->hasSharedResource(url));

    const auto left = render(static_cast<int>(1.2 * sampleRate));
    // From 0.1 s to 0.3 s, past the root's fade-in: the tone at its level and frequency.
    float peak = 0.0f;
    int crossings = 0;
    for (std::size_t i = 4800; i < 14400; ++i) {
        peak = std::max(peak, std::abs(left[i]));
        crossings += (left[i - 1] < 0.0f) != (left[i] < 0.0f);
    }
    EXPECT_NEAR(peak, 0.5f, 0.03f);
    EXPECT_NEAR(crossings, 400, 4);  // 1 kHz for 0.2 s
    // Played once: silent after its second.
    EXPECT_TRUE(std::all_of(left.end() - blockSize, left.end(), [](float x) { return x == 0.0f; }));

    // Loaded already: the page's call answers true at once.
    EXPECT_EQ(runInPage(view(), "window.__loadAudioResource__(" + Json(url).dump() + ", " + Json(url).dump() + ")"), true);
}

TEST_F(AudioLoadingPage, FailuresRejectWithTheirTextsAndTheCacheIsPrunedOnRequest)
{
    const auto outcome = [this](const std::string& arguments) {
        return runInPage(view(), "window.__loadAudioResource__(" + arguments + ").then((v) => ({resolved: v}), (e) => ({rejected: e}))", 60s);
    };
    EXPECT_EQ(outcome("'file:///nonexistent/tone.wav', 'k'"), Json::parse(R"({"rejected": "Failed to load local asset"})"));
    EXPECT_EQ(outcome(Json(fixtureUrl("three-channels.wav")).dump() + ", 'k'"),
              Json::parse(R"({"rejected": "Failed to decode: the WAV file has 3 channels; at most 2 are supported"})"));
    EXPECT_EQ(outcome("'file:///a.wav'"), Json::parse(R"({"rejected": "Invalid arguments"})"));
    EXPECT_EQ(outcome("'file:///a.wav', 7"), Json::parse(R"({"rejected": "Invalid arguments; must be string type!"})"));
    EXPECT_EQ(outcome(Json(fixtureUrl("tone-48000-mono.wav")).dump() + ", 'unused'"), Json::parse(R"({"resolved": true})"));

    ASSERT_TRUE(processor->hasSharedResource("unused"));
    EXPECT_EQ(settle(view(), "window.__clearAudioResourceCache__()"), Json::parse(R"({"resolved": null})"));
    EXPECT_FALSE(processor->hasSharedResource("unused"));
}

TEST_F(AudioLoadingPage, AWindowClosedDuringALoadGivesUpTheConnectionAndAnswersNothing)
{
    LoopbackServer server([](const std::string&) {
        LoopbackServer::Response response;
        response.answer = false;
        return response;
    });
    auto second = openEditor();
    ASSERT_TRUE(waitForPage(second->getWebView(), "__loadAudioResource__"));
    runInPage(second->getWebView(), "window.__loadAudioResource__(" + Json(server.url("/hangs.wav")).dump() + ", 'k'); 0");
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }, 30s));

    second.reset();
    EXPECT_TRUE(waitFor([&] { return server.hangUps() == 1; }, 30s));
    EXPECT_FALSE(processor->hasSharedResource("k"));
    // The first window still loads.
    EXPECT_EQ(runInPage(view(), "window.__loadAudioResource__(" + Json(fixtureUrl("tone-48000-mono.wav")).dump() + ", 'after')", 60s), true);
}

}  // namespace korvex::test
