// Loading audio files into the engine as the page asks: argument checks, the early answer for a key
// already loaded, local files and a real HTTP server on loopback, the stereo shape, the MP3 trim, the
// sample rate, failures with their texts, concurrent loads of one key, an owner that goes away during
// a load, and pruning while a node plays. Completions arrive through a real JUCE message loop.

#include "LoopbackServer.h"

#include <audio/AudioDecoder.h>
#include <audio/WavFormat.h>
#include <elem/Runtime.h>
#include <plugin/IntegrationAudioProcessor.h>
#include <plugin/ProcessorFactory.h>
#include <webui/AudioResourceLoader.h>
#include <webview/MessageLoopWait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvex::test {

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s)
{
    return webview::runMessageLoopUntil(done, std::chrono::steady_clock::now() + timeout);
}

std::string fixturePath(const std::string& name) { return std::string(KORVEX_AUDIO_FIXTURES) + "/" + name; }
std::string fixtureUrl(const std::string& name) { return "file://" + fixturePath(name); }

Bytes readFixture(const std::string& name)
{
    std::ifstream in(fixturePath(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string asText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A folder of the test's own, removed afterwards.
struct ScratchFolder {
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvex-loading-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(path / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (path / name).string();
    }
    std::filesystem::path path;
};

LoopbackServer::Response body(std::string bytes, int delayMs = 0)
{
    LoopbackServer::Response response;
    response.body = std::move(bytes);
    response.delayMs = delayMs;
    return response;
}

LoopbackServer::Response redirect(std::string location)
{
    LoopbackServer::Response response;
    response.status = 302;
    response.location = std::move(location);
    return response;
}

LoopbackServer::Response neverAnswer()
{
    LoopbackServer::Response response;
    response.answer = false;
    return response;
}

constexpr AudioLoadSettings quickTimeout {.networkTimeoutMs = 1000};

class AudioLoading : public testing::Test {
protected:
    void prepare(double sampleRate)
    {
        processor->prepareToPlay(sampleRate, 512);
        processor->handleUpdateNowIfNeeded();
    }

    // Starts a load; the outcome fills in when the completion runs: {"resolved": value} or {"rejected": text}.
    std::shared_ptr<BindingValue> start(const BindingValue& arguments, const AudioLoadSettings& settings = quickTimeout)
    {
        auto outcome = std::make_shared<BindingValue>();
        startAudioResourceLoad(
            arguments,
            [outcome](const BindingValue& result, const std::string& error) {
                EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
                EXPECT_TRUE(outcome->is_null()) << "answered twice";
                *outcome = error.empty() ? BindingValue {{"resolved", result}} : BindingValue {{"rejected", error}};
            },
            *processor, pool, owner.get(), settings);
        return outcome;
    }

    BindingValue load(const std::string& url, const std::string& key, const AudioLoadSettings& settings = quickTimeout)
    {
        const auto outcome = start(BindingValue::array({url, key}), settings);
        EXPECT_TRUE(waitFor([&] { return ! outcome->is_null(); })) << url;
        return *outcome;
    }

    elem::SharedResourcePtr resource(const std::string& key) { return processor->getLatestRuntime()->getSharedResources().get(key); }
    std::vector<std::string> keys() { return processor->getLatestRuntime()->getSharedResources().keys(); }

    // The resource's channels against the decoder's own result for the same bytes.
    void expectChannels(const std::string& key, std::span<const float> left, std::span<const float> right)
    {
        const auto loaded = resource(key);
        ASSERT_NE(loaded, nullptr) << key;
        ASSERT_EQ(loaded->numChannels(), 2u);
        ASSERT_EQ(loaded->numSamples(), left.size());
        EXPECT_TRUE(std::ranges::equal(loaded->getChannelData(0), left)) << key;
        EXPECT_TRUE(std::ranges::equal(loaded->getChannelData(1), right)) << key;
    }

    const BindingValue resolvedTrue {{"resolved", true}};

    std::unique_ptr<IntegrationAudioProcessor> processor = createIntegrationProcessor();
    juce::ThreadPool pool {2};
    std::unique_ptr<juce::Component> owner = std::make_unique<juce::Component>();
};

}  // namespace

TEST_F(AudioLoading, WrongArgumentsAreRefusedAtOnce)
{
    prepare(48000.0);
    const struct {
        BindingValue arguments;
        const char* error;
    } cases[] = {
        {BindingValue(), "Invalid arguments"},
        {BindingValue("file:///a.wav"), "Invalid arguments"},
        {BindingValue::array({"file:///a.wav"}), "Invalid arguments"},
        {BindingValue::array({"file:///a.wav", "a", "b"}), "Invalid arguments"},
        {BindingValue::array({42, "a"}), "Invalid arguments; must be string type!"},
        {BindingValue::array({"file:///a.wav", nullptr}), "Invalid arguments; must be string type!"},
    };
    for (const auto& c : cases) {
        const auto outcome = start(c.arguments);
        EXPECT_EQ(*outcome, (BindingValue {{"rejected", c.error}})) << c.arguments.dump();
    }
    EXPECT_TRUE(keys().empty());
}

TEST_F(AudioLoading, AKeyAlreadyLoadedAnswersTrueAtOnceWithoutReadingAnything)
{
    prepare(48000.0);
    LoopbackServer server([](const std::string&) { return LoopbackServer::Response {}; });
    const std::vector<float> samples {0.25f, -0.5f};
    processor->addSharedResource("taken", samples, samples);
    for (const std::string& url : {fixtureUrl("tones-44100-stereo.wav"), std::string("file:///nonexistent.wav"), server.url("/other.wav")}) {
        const auto outcome = start(BindingValue::array({url, "taken"}));
        EXPECT_EQ(*outcome, resolvedTrue) << url;  // answered before start returned
    }
    EXPECT_EQ(pool.getNumJobs(), 0);
    EXPECT_TRUE(server.requests().empty());
    expectChannels("taken", samples, samples);
}

TEST_F(AudioLoading, FilesBecomeStereoBuffersAtTheProcessorsRate)
{
    const struct {
        const char* file;
        double processorRate;
        std::size_t frames;  // of the loaded buffer
        bool mono;
    } cases[] = {
        {"tones-44100-stereo.wav", 48000.0, 48000, false},     // resampled; 44100 frames times the ratio
        {"tones-44100-stereo.ogg", 48000.0, 48000, false},
        {"tone-22050-mono.wav", 48000.0, 24000, true},          // the left channel doubled
        {"tone-48000-mono.wav", 48000.5, 24000, true},          // half a hertz away: kept as it is
        {"tones-48000-stereo-24bit.wav", 44100.0, 11025, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        prepare(c.processorRate);
        ASSERT_EQ(load(fixtureUrl(c.file), c.file), resolvedTrue);
        const auto expected = audio::decodeAudio(readFixture(c.file), {.targetSampleRate = c.processorRate});
        ASSERT_EQ(expected.numFrames(), c.frames);
        ASSERT_EQ(expected.channels.size(), c.mono ? 1u : 2u);
        expectChannels(c.file, expected.channels.front(), expected.channels.back());
    }
}

TEST_F(AudioLoading, BeforeTheHostPreparesTheFileKeepsItsOwnRate)
{
    processor->rebuildElemRuntime();  // a runtime the page asked for, with no sample rate yet
    ASSERT_EQ(processor->getSampleRate(), 0.0);
    ASSERT_EQ(load(fixtureUrl("tone-22050-mono.wav"), "k"), resolvedTrue);
    EXPECT_EQ(resource("k")->numSamples(), 11025u);
}

TEST_F(AudioLoading, AHostThatChangesItsRateDuringALoadGetsTheBufferAtTheNewRate)
{
    prepare(48000.0);
    // One worker, held busy, so that the job starts only after the host has moved on.
    juce::ThreadPool one(1);
    juce::WaitableEvent release;
    one.addJob([&release] { release.wait(60000); });
    auto outcome = std::make_shared<BindingValue>();
    startAudioResourceLoad(
        BindingValue::array({fixtureUrl("tones-44100-stereo.wav"), "k"}),
        [outcome](const BindingValue& result, const std::string& error) { *outcome = error.empty() ? result : BindingValue(error); }, *processor,
        one, owner.get(), quickTimeout);
    prepare(96000.0);
    release.signal();
    ASSERT_TRUE(waitFor([&] { return ! outcome->is_null(); }));
    EXPECT_EQ(*outcome, BindingValue(true));
    EXPECT_EQ(resource("k")->numSamples(), 96000u) << "one second of audio at the rate the engine now runs at";
}

TEST_F(AudioLoading, ADecodeStopsBetweenBlocksWhenAsked)
{
    const Bytes wav = readFixture("tones-44100-stereo.wav");
    int asked = 0;
    EXPECT_THROW(decodeStereo(wav, 48000.0, [&] { return ++asked == 3; }), audio::DecodeStoppedError);
    EXPECT_EQ(asked, 3);
    // Unasked, the same bytes decode whole.
    EXPECT_EQ(decodeStereo(wav, 48000.0, [] { return false; }).left.size(), 48000u);
}

TEST_F(AudioLoading, ClosingThePoolStopsALongDecodeWithoutAnAnswer)
{
    // A minute at 22050 Hz, converted to 192 kHz: seconds of work for the decoder.
    prepare(192000.0);
    const ScratchFolder folder;
    std::vector<float> tone(22050 * 60);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    const std::string path = folder.write("long.wav", audio::encodeFloatWav({tone}, 22050.0));
    const auto outcome = start(BindingValue::array({"file://" + path, "k"}));
    waitFor([] { return false; }, 10ms);  // the job has started decoding (or is about to)
    owner.reset();
    const auto closing = std::chrono::steady_clock::now();
    pool.removeAllJobs(true, 60000);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 2s);
    waitFor([] { return false; }, 100ms);
    EXPECT_TRUE(outcome->is_null());
    EXPECT_FALSE(processor->hasSharedResource("k")) << "the decode ran to its end";
}

TEST_F(AudioLoading, WithoutARuntimeTheLoadResolvesFalse)
{
    EXPECT_EQ(load(fixtureUrl("tone-48000-mono.wav"), "k"), (BindingValue {{"resolved", false}}));
}

TEST_F(AudioLoading, AnMp3LosesItsLeadingSilenceAndAWavKeepsIt)
{
    prepare(48000.0);
    ASSERT_EQ(load(fixtureUrl("lead-silence-44100-stereo.mp3"), "mp3"), resolvedTrue);
    ASSERT_EQ(load(fixtureUrl("lead-silence-44100-stereo.wav"), "wav"), resolvedTrue);

    const auto mp3 = audio::decodeAudio(readFixture("lead-silence-44100-stereo.mp3"), {.targetSampleRate = 48000.0});
    std::size_t firstAudible = 0;
    while (std::max(std::fabs(static_cast<double>(mp3.channels[0][firstAudible])), std::fabs(static_cast<double>(mp3.channels[1][firstAudible]))) <= 0.001)
        ++firstAudible;
    // A quarter second of silence, give or take the encoder's smearing of the first attack.
    EXPECT_GT(firstAudible, 11000u);
    EXPECT_LE(firstAudible, 12000u);
    expectChannels("mp3", std::span<const float>(mp3.channels[0]).subspan(firstAudible), std::span<const float>(mp3.channels[1]).subspan(firstAudible));

    const auto wav = audio::decodeAudio(readFixture("lead-silence-44100-stereo.wav"), {.targetSampleRate = 48000.0});
    ASSERT_EQ(wav.numFrames(), 36000u);
    expectChannels("wav", wav.channels[0], wav.channels[1]);
    const auto silence = resource("wav")->getChannelData(0).first(11000);
    EXPECT_TRUE(std::ranges::all_of(silence, [](float x) { return x == 0.0f; }));
}

TEST(LeadingSilence, EndsAtTheFirstFrameAbove0001InDoublePrecision)
{
    const float justBelow = std::nextafter(0.001f, 0.0f);  // 0.00099999993
    const float theFloatNearest = 0.001f;                   // 0.0010000000475: above 0.001 in double
    const struct {
        std::vector<float> left, right;
        std::size_t silent;
    } cases[] = {
        {{0.0f, -justBelow, justBelow, 0.5f}, {0.0f, 0.0f, -justBelow, 0.0f}, 3},
        {{0.0f, 0.0f, theFloatNearest}, {0.0f, 0.0f, 0.0f}, 2},
        {{0.0f, 0.0f, 0.0f}, {0.0f, -0.002f, 0.0f}, 1},  // either channel counts
        {{0.0f, 0.0f}, {0.0f, 0.0f}, 2},
        {{}, {}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leadingSilentFrames(c.left, c.right), c.silent);
}

TEST_F(AudioLoading, FailuresAnswerWithTheirTextsAndLeaveTheBuffersAlone)
{
    prepare(48000.0);
    ScratchFolder scratch;
    const std::string text = scratch.write("notes.wav", Bytes {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    const std::string empty = scratch.write("empty.wav", audio::encodeFloatWav({{}}, 48000.0));
    const std::string silent = scratch.write("with space.mp3", readFixture("silence-44100-mono.mp3"));
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {"file:///nonexistent/tone.wav", "Failed to load local asset"},
        {"file://" + scratch.path.string(), "Failed to load local asset"},  // a directory
        {"file://" + text, "Failed to decode"},
        {"file://" + empty, "Failed to decode"},                           // no frames at all
        {"file://" + scratch.path.string() + "/with%20space.mp3", "Failed to decode"},  // nothing but silence
        {fixtureUrl("three-channels.wav"), "Failed to decode: the WAV file has 3 channels; at most 2 are supported"},
        {fixtureUrl("three-channels.ogg"), "Failed to decode: the Ogg Vorbis file has 3 channels; at most 2 are supported"},
        {"ftp://127.0.0.1/tone.wav", "Failed to fetch asset"},  // nothing to GET
        {"not a url", "Failed to fetch asset"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load(c.url, "k"), (BindingValue {{"rejected", c.error}})) << c.url;
    EXPECT_TRUE(keys().empty());
}

TEST_F(AudioLoading, RemoteFilesComeFromAPlainGet)
{
    prepare(48000.0);
    const Bytes wav = readFixture("tones-44100-stereo.wav");
    LoopbackServer server([&wav](const std::string& target) {
        LoopbackServer::Response response;
        if (target.starts_with("/tone.wav"))
            response.body = asText(wav);
        else if (target == "/moved")
            response = redirect("/tone.wav?via=redirect");
        else if (target == "/cut.wav") {
            response = body(asText(wav));
            response.bodyBytesSent = wav.size() / 2;
        } else if (target == "/silent.wav")
            response = neverAnswer();
        else if (target == "/text.wav")
            response.body = "not audio";
        else
            response.status = 404;
        return response;
    });
    const auto expected = audio::decodeAudio(wav, {.targetSampleRate = 48000.0});

    const struct {
        std::string target;
        BindingValue outcome;
    } cases[] = {
        {"/tone.wav?a=1&b&c=%2F+x", resolvedTrue},
        {"/moved", resolvedTrue},
        {"/missing.wav", {{"rejected", "Failed to fetch asset"}}},
        {"/cut.wav", {{"rejected", "Failed to fetch asset"}}},
        {"/silent.wav", {{"rejected", "Failed to fetch asset"}}},
        {"/text.wav", {{"rejected", "Failed to decode"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(server.url(c.target), c.target), c.outcome) << c.target;
        if (c.outcome == resolvedTrue)
            expectChannels(c.target, expected.channels[0], expected.channels[1]);
    }
    // The query went out as the page wrote it; the redirect was followed.
    EXPECT_EQ(server.requests(), (std::vector<std::string> {"/tone.wav?a=1&b&c=%2F+x", "/moved", "/tone.wav?via=redirect", "/missing.wav",
                                                            "/cut.wav", "/silent.wav", "/text.wav"}));
    // The silent server was given up on, not left hanging.
    EXPECT_TRUE(waitFor([&] { return server.hangUps() == 1; }, 10s));
}

TEST_F(AudioLoading, TwoLoadsOfOneKeyBothFetchBothAnswerTrueAndOneBufferStays)
{
    prepare(48000.0);
    const Bytes first = readFixture("tones-44100-stereo.wav");
    const Bytes second = readFixture("tone-48000-mono.wav");
    LoopbackServer server([&](const std::string& target) {
        // Slow enough that both loads are under way before either has finished.
        return body(asText(target == "/first.wav" ? first : second), 300);
    });
    const auto a = start(BindingValue::array({server.url("/first.wav"), "same"}));
    const auto b = start(BindingValue::array({server.url("/second.wav"), "same"}));
    ASSERT_TRUE(waitFor([&] { return ! a->is_null() && ! b->is_null(); }));
    EXPECT_EQ(*a, resolvedTrue);
    EXPECT_EQ(*b, resolvedTrue);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(keys(), std::vector<std::string> {"same"});
    // Whichever came first: one whole file, never a mixture.
    const auto frames = resource("same")->numSamples();
    EXPECT_TRUE(frames == 48000u || frames == 24000u) << frames;
}

TEST_F(AudioLoading, AnOwnerThatGoesAwayDuringALoadGetsNoAnswer)
{
    prepare(48000.0);
    const Bytes wav = readFixture("tones-44100-stereo.wav");
    LoopbackServer server([&](const std::string&) { return body(asText(wav), 300); });
    const auto outcome = start(BindingValue::array({server.url("/tone.wav"), "k"}));
    owner.reset();
    // The job runs to its end and registers the buffer; its answer is dropped on the message thread.
    ASSERT_TRUE(waitFor([&] { return pool.getNumJobs() == 0 && processor->hasSharedResource("k"); }));
    waitFor([] { return false; }, 200ms);
    EXPECT_TRUE(outcome->is_null()) << outcome->dump();
}

TEST_F(AudioLoading, ClosingThePoolCutsAHangingReadShortWithoutAnAnswer)
{
    prepare(48000.0);
    LoopbackServer server([](const std::string&) { return neverAnswer(); });
    // A timeout far beyond the pool's own patience: only cancelling the read ends it in time.
    const auto outcome = start(BindingValue::array({server.url("/silent.wav"), "k"}), {.networkTimeoutMs = 120000});
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    owner.reset();
    const auto closing = std::chrono::steady_clock::now();
    pool.removeAllJobs(true, 60000);
    // Finished rather than left to the pool's 5 s limit, after which the thread would be killed.
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 30s);
    EXPECT_TRUE(waitFor([&] { return server.hangUps() == 1; }, 30s));
    waitFor([] { return false; }, 100ms);
    EXPECT_TRUE(outcome->is_null());
    EXPECT_FALSE(processor->hasSharedResource("k"));
}

TEST_F(AudioLoading, PruningKeepsTheBufferANodePlaysAndDropsTheRest)
{
    prepare(48000.0);
    ASSERT_EQ(load(fixtureUrl("tones-44100-stereo.wav"), "playing"), resolvedTrue);
    ASSERT_EQ(load(fixtureUrl("tone-48000-mono.wav"), "idle"), resolvedTrue);
    ASSERT_EQ(processor->applyInstructions(R"([[0, 1, "root"], [0, 2, "kxsample"], [0, 3, "const"], [3, 3, "value", 1],
        [3, 2, "path", "playing"], [2, 2, 3, 0], [2, 1, 2, 0], [3, 1, "channel", 0], [4, [1]], [5]])"),
              0);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    processor->processBlock(block, midi);

    processor->pruneSharedResources();
    EXPECT_EQ(keys(), std::vector<std::string> {"playing"});
    // Still playing the pruned-around buffer: 1 kHz at half scale on the left.
    for (int i = 0; i < 10; ++i)
        processor->processBlock(block, midi);
    EXPECT_NEAR(block.getMagnitude(0, 0, 512), 0.5f, 0.05f);

    // Given a new path, the node lets go of the buffer it played before: the next prune releases it.
    ASSERT_EQ(load(fixtureUrl("tone-48000-mono.wav"), "idle"), resolvedTrue);
    ASSERT_EQ(processor->applyInstructions(R"([[3, 2, "path", "idle"]])"), 0);
    processor->processBlock(block, midi);
    processor->pruneSharedResources();
    EXPECT_EQ(keys(), std::vector<std::string> {"idle"});

    // Once the page has removed the node, the next prune releases the buffer.
    ASSERT_EQ(processor->applyInstructions(R"([[0, 4, "root"], [0, 5, "const"], [3, 5, "value", 0], [2, 4, 5, 0], [3, 4, "channel", 0],
        [4, [4]], [5]])"),
              0);
    for (int i = 0; i < 20; ++i)
        processor->processBlock(block, midi);
    // The old root has faded out: the next commit leaves it behind and the collection takes its nodes.
    ASSERT_EQ(processor->applyInstructions("[[4, [4]], [5]]"), 0);
    processor->processBlock(block, midi);
    EXPECT_EQ(processor->gcElemRuntime(), (std::set<std::int32_t> {1, 2, 3}));
    processor->pruneSharedResources();
    EXPECT_TRUE(keys().empty());
}

}  // namespace korvex::test
