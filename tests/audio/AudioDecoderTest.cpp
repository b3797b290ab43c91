/*
 * Checks decodeAudio end to end: which reader claims a file, when it converts the rate and to what
 * length, the exact AudioDecodeError messages, files cut short, caller mistakes, frame limits and
 * concurrent calls. Inputs are fixture files or float WAV tones that toneWav builds in memory.
 * Each case table labels its failures through the streamed text.
 */
#include "AudioTestHelpers.h"

#include <audio/AudioDecoder.h>
#include <audio/Resampler.h>

#include <gtest/gtest.h>

#include <future>
#include <limits>

using namespace korvex::audio;
using namespace korvex::audio::test;

namespace {

// Channel c carries a sine at 1000 × (c + 1) Hz, so a stereo tone is 1 kHz on the left and 2 kHz
// on the right, written as 32-bit float samples.
Bytes toneWav(std::size_t frames, std::uint32_t rate, std::size_t numChannels = 1)
{
    Channels channels;
    for (std::size_t c = 0; c < numChannels; ++c)
        channels.push_back(sine(frames, 1000.0 * static_cast<double>(c + 1), rate));
    return makeWav(channels, {.encoding = WavEncoding::float32, .sampleRate = rate});
}

// Gives the AudioDecodeError message, or "(decoded)" on success, so an unexpected success reads as
// a wrong message. Any other exception type passes through and fails the test by itself.
std::string failureOf(const Bytes& bytes, const DecodeOptions& options)
{
    try {
        decodeAudio(bytes, options);
    } catch (const AudioDecodeError& e) {
        return e.what();
    }
    return "(decoded)";
}

}  // namespace

TEST(AudioDecoder, TriesMp3ThenWavThenOggVorbis)
{
    EXPECT_EQ(decodeAudio(readFixture("tones-44100-stereo.mp3")).formatName, "MP3");
    EXPECT_EQ(decodeAudio(readFixture("tones-44100-stereo.wav")).formatName, "WAV");
    EXPECT_EQ(decodeAudio(readFixture("tones-44100-stereo.ogg")).formatName, "Ogg Vorbis");

    // Bytes that no reader takes, zero bytes included, must fail as UnrecognisedAudioError.
    const std::string text = "just some text\n";
    EXPECT_THROW(decodeAudio(Bytes(text.begin(), text.end())), UnrecognisedAudioError);
    EXPECT_THROW(decodeAudio(Bytes {}), UnrecognisedAudioError);
}

TEST(AudioDecoder, ResamplesOnlyWhenTheTargetIsPositiveAndMoreThan1HzAway)
{
    struct Case {
        double target;
        bool converts;
    };
    // No conversion happens for targets of zero or less, nor within 1 Hz of the file's 48000 Hz,
    // with the boundary 48001 included. 48001.5 and 46999 lie beyond that and convert.
    const Case cases[] = {{0, false},      {-48000, false}, {48000, false},   {48000.5, false}, {47999.5, false},
                          {48001, false},  {46999, true},   {48001.5, true},  {44100, true},    {96000, true}};
    const std::size_t frames = 4801;
    const auto wav = toneWav(frames, 48000);
    for (const auto& c : cases) {
        EXPECT_EQ(needsResampling(48000, c.target), c.converts) << c.target;
        const auto audio = decodeAudio(wav, {.targetSampleRate = c.target});
        EXPECT_EQ(audio.sampleRate, c.converts ? c.target : 48000.0) << c.target;
        // At 44100 Hz the length is 4801 × 0.91875 = 4410.9, rounded to 4411. Unconverted audio
        // keeps all 4801 frames and its own rate, even for a target of 48000.5.
        EXPECT_EQ(audio.numFrames(), c.converts ? resampledLength(frames, c.target / 48000) : frames) << c.target;
    }
}

TEST(AudioDecoder, ConvertsEveryFormatToTheTargetRateWithTheExactLength)
{
    struct Case {
        const char* file;
        std::size_t frames;  // at 48 kHz: the file's length times 48000 / its rate, rounded
    };
    // For instance, 11025 frames at 22050 Hz become 24000, and the 48 kHz Ogg file keeps its
    // 24000.
    const Case cases[] = {{"tones-44100-stereo.mp3", 48000}, {"tone-22050-mono-id3.mp3", 24000}, {"tones-44100-stereo.wav", 48000},
                          {"tones-44100-stereo.ogg", 48000}, {"tone-48000-mono.ogg", 24000}};
    for (const auto& c : cases) {
        const auto audio = decodeAudio(readFixture(c.file), {.targetSampleRate = 48000});
        EXPECT_EQ(audio.sampleRate, 48000.0) << c.file;
        EXPECT_EQ(audio.numFrames(), c.frames) << c.file;
        const auto& left = audio.channels[0];
        EXPECT_GT(toneShare(left, 1000, 48000, 2000, left.size() - 2000), 0.99) << c.file << ": the 1 kHz tone stays at 1 kHz";
    }
}

TEST(AudioDecoder, FailsWithAReasonOnFilesItTakesButCannotUse)
{
    Bytes rateZero = toneWav(100, 48000);
    // Bytes 24 to 27 hold the sample rate in makeWav's default layout: 12 bytes of RIFF header, 8
    // of "fmt " chunk header, then the 2-byte format code and the 2-byte channel count.
    std::fill_n(rateZero.begin() + 24, 4, 0);
    struct Case {
        const char* what;
        Bytes bytes;
        DecodeOptions options;
        std::string message;
    };
    // The ratio cases sit just past the bounds: 512001 / 8000 = 64.000125, and 1499.5 / 96000 =
    // 0.0156198 against 1/64 = 0.015625. The last case converts 1 frame by 1000 / 48000, about
    // 0.02, which rounds to no frames and must be reported rather than returned empty.
    const Case cases[] = {
        {"three channels of WAV", readFixture("three-channels.wav"), {}, "the WAV file has 3 channels; at most 2 are supported"},
        {"three channels of Ogg Vorbis", readFixture("three-channels.ogg"), {}, "the Ogg Vorbis file has 3 channels; at most 2 are supported"},
        {"stereo when one channel is allowed", readFixture("tones-44100-stereo.mp3"), {.maxChannels = 1},
         "the MP3 file has 2 channels; at most 1 are supported"},
        {"a ratio above 64", toneWav(100, 8000), {.targetSampleRate = 512001},
         "the WAV file's rate of 8000 Hz cannot be converted to 512001 Hz: the ratio lies outside 1/64 to 64"},
        {"a ratio below 1/64", toneWav(100, 96000), {.targetSampleRate = 1499.5},
         "the WAV file's rate of 96000 Hz cannot be converted to 1499.5 Hz: the ratio lies outside 1/64 to 64"},
        {"a sample rate of 0", rateZero, {}, "WAV file has a sample rate of 0"},
        {"no frames", toneWav(0, 44100), {}, "the WAV file holds no audio frames"},
        {"no frames, to convert", toneWav(0, 44100), {.targetSampleRate = 48000}, "the WAV file holds no audio frames"},
        {"no frames once converted", toneWav(1, 48000), {.targetSampleRate = 1000},
         "the WAV file is too short to convert: 1 frames at 48000 Hz make none at 1000 Hz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.bytes, c.options), c.message) << c.what;
}

// Downloads end early: wherever a file is cut, the decoder gives the frames before the cut or fails
// with AudioDecodeError, and never reads past the bytes (the address sanitizer build watches that). An
// MP3 without its end also keeps the encoder's delay, under two frames of 1152, which the gapless tag
// would have removed.
TEST(AudioDecoder, AFileCutAnywhereDecodesItsStartOrFailsCleanly)
{
    for (const char* name : {"tones-44100-stereo.mp3", "tones-44100-stereo.ogg", "tones-44100-stereo.wav", "tone-22050-mono-id3.mp3"}) {
        const auto bytes = readFixture(name);
        const auto whole = decodeAudio(bytes);
        // Allows the whole file plus two 1152-frame MP3 frames of delay, converted to 48 kHz like
        // the cut decodes. For a 44100-frame file, (44100 + 2304) × 48000 / 44100 rounds to 50508.
        const std::size_t mostFrames = resampledLength(whole.numFrames() + 2 * 1152, 48000 / whole.sampleRate);
        // Makes about 97 evenly spaced cuts, from zero bytes up to just short of the end. The step
        // is at least one byte, so a tiny file is cut at every length.
        for (std::size_t cut = 0; cut < bytes.size(); cut += std::max<std::size_t>(1, bytes.size() / 97)) {
            const Bytes start(bytes.begin(), bytes.begin() + static_cast<long>(cut));
            // Only AudioDecodeError counts as a clean failure; anything else escapes the loop and
            // fails the test.
            try {
                EXPECT_LE(decodeAudio(start, {.targetSampleRate = 48000}).numFrames(), mostFrames) << name << " cut at " << cut;
            } catch (const AudioDecodeError&) {
            }
        }
    }
}

TEST(AudioDecoder, RefusesOptionsThatMakeNoSense)
{
    const auto wav = toneWav(10, 48000);
    // NaN or infinite targets and zero limits are the caller's mistake, so they must raise
    // std::invalid_argument rather than a decode failure.
    for (const DecodeOptions& options : {DecodeOptions {.targetSampleRate = std::numeric_limits<double>::quiet_NaN()},
                                         DecodeOptions {.targetSampleRate = std::numeric_limits<double>::infinity()},
                                         DecodeOptions {.maxFrames = 0}, DecodeOptions {.maxChannels = 0}})
        EXPECT_THROW(decodeAudio(wav, options), std::invalid_argument);
}

TEST(AudioDecoder, AFrameLimitKeepsTheStartOfTheWholeResult)
{
    const Bytes files[] = {readFixture("tones-44100-stereo.mp3"), readFixture("tones-44100-stereo.wav"), readFixture("tones-44100-stereo.ogg")};
    // Around the 4096-frame blocks, and past the end.
    const std::size_t limits[] = {1, 4095, 4096, 4097, 40000, 47999, 48000, 1000000};
    for (const auto& bytes : files)
        for (const double target : {0.0, 48000.0}) {
            const auto whole = decodeAudio(bytes, {.targetSampleRate = target});
            for (const std::size_t limit : limits) {
                const auto cut = decodeAudio(bytes, {.targetSampleRate = target, .maxFrames = limit});
                ASSERT_EQ(cut.channels.size(), whole.channels.size());
                for (std::size_t c = 0; c < whole.channels.size(); ++c) {
                    const auto& full = whole.channels[c];
                    // The expected result is the whole decode's first `limit` frames, or all of
                    // them when the limit lies past the end, compared sample for sample.
                    const std::vector<float> start(full.begin(), full.begin() + static_cast<long>(std::min(limit, full.size())));
                    EXPECT_EQ(cut.channels[c], start) << whole.formatName << " to " << target << " Hz, limit " << limit << ", channel " << c;
                }
            }
        }
}

TEST(AudioDecoder, DecodesOnSeveralThreadsAtOnce)
{
    const Bytes files[] = {readFixture("tones-44100-stereo.mp3"), readFixture("tones-44100-stereo.ogg"), readFixture("tones-44100-stereo.wav")};
    std::vector<DecodedAudio> alone;
    for (const auto& bytes : files)
        alone.push_back(decodeAudio(bytes, {.targetSampleRate = 48000}));
    std::vector<std::future<DecodedAudio>> together;
    for (int round = 0; round < 2; ++round)
        for (const auto& bytes : files)
            together.push_back(std::async(std::launch::async, [&bytes] { return decodeAudio(bytes, {.targetSampleRate = 48000}); }));
    for (std::size_t i = 0; i < together.size(); ++i)
        EXPECT_EQ(together[i].get().channels, alone[i % std::size(files)].channels) << i;
}
