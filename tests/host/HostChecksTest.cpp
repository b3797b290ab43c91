// The built bundle in JUCE's VST3 hosting, as a DAW uses it: it loads as a stereo instrument, renders a
// graph applied through its page at 44.1, 48 and 96 kHz in blocks of 64 to 1024 frames and of 1 and 0
// frames, takes its state back, and opens and closes its editor again and again without leaving a
// process, thread or descriptor behind.

#include <EditorPage.h>
#include <PageChannel.h>
#include <PluginHost.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace korvex::host::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* frontEndOrigin = "https://app.korvex.invalid/";

// The bundle the build made: two levels above its module's folder.
juce::File bundle()
{
    return juce::File(fs::path(KORVEX_BUNDLE_MODULE_DIR).parent_path().parent_path().string());
}

Deadline in(std::chrono::seconds seconds)
{
    return std::chrono::steady_clock::now() + seconds;
}

void settle(std::chrono::milliseconds time)
{
    webview::runMessageLoopUntil([] { return false; }, std::chrono::steady_clock::now() + time);
}

std::unique_ptr<PluginHost> load(double sampleRate, int blockSize)
{
    std::string error;
    auto host = PluginHost::load(bundle(), {sampleRate, blockSize, 120.0, false}, error);
    EXPECT_NE(host, nullptr) << error;
    if (host != nullptr) {
        EXPECT_TRUE(host->prepare(sampleRate, blockSize, error)) << error;
    }
    return host;
}

// The page calls the plug-in made, by function.
struct PageCalls {
    std::map<std::string, int> count;
    PageChannel::Callbacks callbacks()
    {
        return {.onPageCall = [this](const PageChannel::PageCall& call) { ++count[call.function]; }, .onConsole = {}};
    }
};

std::unique_ptr<PageChannel> openChannel(PageCalls& calls)
{
    return std::make_unique<PageChannel>(fs::read_symlink("/proc/self/exe").string(), frontEndOrigin, calls.callbacks());
}

bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// Opens the editor and waits for its page to report ready.
::testing::AssertionResult openPage(PluginHost& host, PageChannel& channel, bool attach = true)
{
    std::string error;
    if (! openEditorWithPage(host, channel, hasDisplay(), attach, 60s, error))
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// A sine of `frequency` at half scale on both outputs; applied once the engine has a runtime.
::testing::AssertionResult applySine(PageChannel& channel, double frequency)
{
    const std::string batch = "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"sin\"],[0,4,\"mul\"],[0,5,\"phasor\"],[0,6,\"const\"],[0,7,\"const\"],"
                              "[0,8,\"mul\"],[0,9,\"const\"],[3,6,\"value\","
                              + std::to_string(frequency)
                              + "],[3,7,\"value\",6.283185307179586],[3,9,\"value\",0.5],[3,1,\"channel\",0],[3,2,\"channel\",1],"
                                "[3,1,\"fadeInMs\",0],[3,2,\"fadeInMs\",0],[2,5,6,0],[2,4,5,0],[2,4,7,0],[2,3,4,0],[2,8,3,0],[2,8,9,0],"
                                "[2,1,8,0],[2,2,8,0],[4,[1,2]],[5]]";
    const std::string script = "(async () => {\n"
                               "  for (let i = 0; ; ++i) {\n"
                               "    try { await window.__applyInstructions__(" + webview::Json(batch).dump() + ", true, false); return true; }\n"
                               "    catch (e) { if (i > 200 || ! String(e).includes('No runtime')) throw e; }\n"
                               "    await new Promise((r) => setTimeout(r, 50));\n"
                               "  }\n"
                               "})()";
    std::string error;
    const auto result = channel.evaluate(script, true, in(30s), error);
    if (! result)
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// Frequency by rising zero crossings, and the peak level, of one channel.
struct Tone {
    double frequency;
    float peak;
};

Tone measure(const std::vector<float>& samples, double sampleRate)
{
    int crossings = 0;
    std::size_t first = 0, last = 0;
    float peak = 0.0f;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        peak = std::max(peak, std::abs(samples[i]));
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    const double frequency = crossings > 1 ? (crossings - 1) * sampleRate / static_cast<double>(last - first) : 0.0;
    return {frequency, peak};
}

std::size_t countEntries(const char* folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Live child processes of this process (the plug-in's browser relays are children of its host).
std::vector<long> liveChildIds()
{
    std::vector<long> found;
    const long self = ::getpid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self && state != 'Z')
            found.push_back(std::stol(name));
    }
    std::sort(found.begin(), found.end());
    return found;
}

int liveChildren()
{
    return static_cast<int>(liveChildIds().size());
}

}  // namespace

TEST(HostChecks, TheBundleLoadsAsAStereoInstrumentWithAnEditor)
{
    std::string error;
    auto host = PluginHost::load(bundle(), {}, error);
    ASSERT_NE(host, nullptr) << error;
    const auto& description = host->getDescription();
    EXPECT_EQ(description.name, "Korvex");
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 0);
    EXPECT_EQ(description.numOutputChannels, 2);
    ASSERT_TRUE(host->prepare(48000.0, 512, error)) << error;
    EXPECT_EQ(host->getInstance().getTotalNumOutputChannels(), 2);
    EXPECT_EQ(host->getInstance().getTotalNumInputChannels(), 0);
    EXPECT_TRUE(host->getInstance().acceptsMidi());
}

TEST(HostChecks, RendersThePagesGraphAtEveryRateAndBlockSize)
{
    PageCalls calls;
    auto channel = openChannel(calls);
    auto host = load(44100.0, 1024);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(openPage(*host, *channel));
    host->setRecording(true);

    const std::vector<int> blockSizes {64, 128, 256, 512, 1024, 1, 0, 1000, 333};
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        std::string error;
        const int rebuildsBefore = calls.count["__didRebuildElemRuntime__"];
        ASSERT_TRUE(host->prepare(rate, 1024, error)) << error;
        // A new rate is a new, empty runtime: the page hears of it and applies its graph again.
        if (rate != 44100.0) {
            ASSERT_TRUE(webview::runMessageLoopUntil([&] { return calls.count["__didRebuildElemRuntime__"] > rebuildsBefore; }, in(30s)));
        }
        ASSERT_TRUE(applySine(*channel, 1000.0));
        host->clearRendered();
        ASSERT_TRUE(host->process(static_cast<std::int64_t>(rate / 2), blockSizes, in(60s)));

        EXPECT_EQ(host->getNonFiniteSamples(), 0);
        for (const auto& samples : host->getRendered()) {
            ASSERT_GE(samples.size(), static_cast<std::size_t>(rate / 2));
            const Tone tone = measure(samples, rate);
            EXPECT_NEAR(tone.frequency, 1000.0, 2.0);
            EXPECT_NEAR(tone.peak, 0.5f, 0.01f);
        }
    }
    host->closeEditor();
}

TEST(HostChecks, TakesItsStateBackInAnotherInstance)
{
    auto first = load(48000.0, 512);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->process(4800, {512}, in(30s)));
    const juce::MemoryBlock state = first->getState();
    EXPECT_GT(state.getSize(), 0u);

    std::string error;
    auto second = PluginHost::load(bundle(), {}, error);
    ASSERT_NE(second, nullptr) << error;
    second->setState(state);
    ASSERT_TRUE(second->prepare(48000.0, 512, error)) << error;
    ASSERT_TRUE(second->process(4800, {512}, in(30s)));
    EXPECT_EQ(second->getNonFiniteSamples(), 0);
    EXPECT_EQ(second->getState(), state);
    // Restoring the state while processing changes nothing either.
    second->setState(state);
    ASSERT_TRUE(second->process(4800, {512}, in(30s)));
    EXPECT_EQ(second->getState(), state);
}

TEST(HostChecks, OpensAndClosesItsEditorAgainAndAgainLeavingNothingBehind)
{
    PageCalls calls;
    auto channel = openChannel(calls);
    auto host = load(48000.0, 512);
    ASSERT_NE(host, nullptr);

    const auto cycle = [&] {
        ASSERT_TRUE(openPage(*host, *channel, false));
        // The host keeps processing while the window is open, as a DAW does.
        ASSERT_TRUE(host->process(4800, {512}, in(30s)));
        host->closeEditor();
    };
    const auto browsersGone = [] { return webview::runMessageLoopUntil([] { return liveChildren() == 0; }, in(30s)); };

    // The first opening creates what lives as long as the process (threads of the toolkit, the log).
    cycle();
    ASSERT_TRUE(browsersGone());
    settle(500ms);
    const auto threads = countEntries("/proc/self/task");
    const auto descriptors = countEntries("/proc/self/fd");

    constexpr int openings = 6;
    for (int i = 0; i < openings; ++i)
        cycle();
    EXPECT_TRUE(browsersGone()) << liveChildren() << " browser processes are left";
    // The last browser's connection is taken down after its process has gone, later on a loaded
    // machine: what leaks never comes back down, whatever the wait.
    webview::runMessageLoopUntil(
        [&] { return countEntries("/proc/self/task") <= threads && countEntries("/proc/self/fd") <= descriptors; }, in(15s));
    EXPECT_LE(countEntries("/proc/self/task"), threads);
    EXPECT_LE(countEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(channel->readySignals(), openings + 1);
    EXPECT_EQ(host->getNonFiniteSamples(), 0);
}

TEST(HostChecks, PageMessagesWithFieldsOfAnyTypeAreDroppedAndTheSessionGoesOn)
{
    PageCalls calls;
    auto channel = openChannel(calls);
    auto host = load(48000.0, 512);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(openPage(*host, *channel));
    const int readyBefore = channel->readySignals();

    // What a page may post: calls whose name is no string, messages that are no object or no JSON. The
    // plug-in drops each of them; so does the host, and a real call after them still counts.
    const std::string posts = R"(['{"id":5,"fn":7,"params":[]}', '{"id":6,"fn":null}', '{"id":7,"fn":{"name":"__notifyReady__"}}',
                                  '{"id":8,"fn":["__notifyReady__"]}', '[1,2]', '"__notifyReady__"', '42', 'not json', ''])";
    std::string error;
    ASSERT_TRUE(channel->evaluate("for (const text of " + posts + ") window.chrome.webview.postMessage(text); window.__notifyReady__(); 0", false,
                                  in(30s), error))
        << error;
    EXPECT_TRUE(webview::runMessageLoopUntil([&] { return channel->readySignals() == readyBefore + 1; }, in(30s)));
    settle(200ms);
    EXPECT_EQ(channel->readySignals(), readyBefore + 1);
    const auto answer = channel->evaluate("1 + 1", false, in(30s), error);
    ASSERT_TRUE(answer.has_value()) << error;
    EXPECT_EQ(*answer, 2);
    host->closeEditor();
}

// As a DAW loads it: after the last window closes the browser stays up for the keep time
// (KORVEX_BROWSER_KEEP_SECONDS), a window opened meanwhile uses that same browser, and once the time is
// up it is gone.
TEST(HostChecks, KeepsItsBrowserForAWhileSoAReopenedWindowFindsItRunning)
{
    ::setenv("KORVEX_BROWSER_KEEP_SECONDS", "3", 1);
    PageCalls calls;
    auto channel = openChannel(calls);
    auto host = load(48000.0, 512);
    ::setenv("KORVEX_BROWSER_KEEP_SECONDS", "0", 1);
    ASSERT_NE(host, nullptr);

    ASSERT_TRUE(openPage(*host, *channel, false));
    const auto browsers = liveChildIds();
    ASSERT_FALSE(browsers.empty());
    host->closeEditor();
    settle(1000ms);
    EXPECT_EQ(liveChildIds(), browsers);

    ASSERT_TRUE(openPage(*host, *channel, false));
    EXPECT_EQ(liveChildIds(), browsers);
    host->closeEditor();
    EXPECT_TRUE(webview::runMessageLoopUntil([] { return liveChildren() == 0; }, in(15s))) << liveChildren() << " browser processes are left";
}

}  // namespace korvex::host::test
