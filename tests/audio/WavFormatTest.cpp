/*
 * Round-trips generated audio through makeWav and decodeWav and checks what comes back. It covers
 * every sample encoding, the plain and extensible format chunk, several lengths and channel
 * counts, and the chunk layouts the writer can produce. A fixture written by another tool is also
 * read, and broken headers must be refused with a WavError whose message names the reason. The
 * helpers build seeded noise, compare decoded channels within a tolerance, and label each
 * combination so a failure says which one broke.
 */
#include "AudioTestHelpers.h"

#include <audio/WavFormat.h>

#include <gtest/gtest.h>

using namespace korvex::audio;
using namespace korvex::audio::test;

namespace {

// Each channel's noise is seeded with seed + c, so it depends on both the seed and the channel
// index; every sample is then scaled by 0.9.
Channels testSignal(std::size_t numChannels, std::size_t frames, std::uint32_t seed)
{
    Channels channels;
    for (std::size_t c = 0; c < numChannels; ++c) {
        auto x = noise(frames, seed + static_cast<std::uint32_t>(c));
        for (auto& v : x)
            v *= 0.9f;
        channels.push_back(std::move(x));
    }
    return channels;
}

// ASSERT_* inside a void helper ends only this helper, not the calling test, so the loops that
// call it move on to the next combination.
void expectReadsBack(const DecodedAudio& audio, const Channels& written, double tolerance, const std::string& what)
{
    ASSERT_EQ(audio.channels.size(), written.size()) << what;
    for (std::size_t c = 0; c < written.size(); ++c) {
        ASSERT_EQ(audio.channels[c].size(), written[c].size()) << what;
        for (std::size_t i = 0; i < written[c].size(); ++i)
            ASSERT_NEAR(audio.channels[c][i], written[c][i], tolerance) << what << ", channel " << c << ", frame " << i;
    }
}

// Gives a readable label for failure messages; the return after the switch covers a value outside
// the listed enumerators.
const char* nameOf(WavEncoding e)
{
    switch (e) {
        case WavEncoding::pcm8: return "8-bit";
        case WavEncoding::pcm16: return "16-bit";
        case WavEncoding::pcm24: return "24-bit";
        case WavEncoding::pcm32: return "32-bit";
        case WavEncoding::float32: return "float";
        case WavEncoding::float64: return "double";
    }
    return "?";
}

}  // namespace

// 6 encodings × 2 header forms × 3 lengths × 2 channel counts give 72 files, each decoded and
// checked on its own.
TEST(WavFormat, ReadsEveryEncodingLengthAndChannelCountBackWithinItsResolution)
{
    const WavEncoding encodings[] = {WavEncoding::pcm8, WavEncoding::pcm16, WavEncoding::pcm24, WavEncoding::pcm32, WavEncoding::float32, WavEncoding::float64};
    // 4097 frames cross the 4096-frame blocks that the decoder reads in.
    const std::size_t lengths[] = {1, 7, 4097};
    const std::uint32_t seed = 42;
    for (const auto encoding : encodings)
        for (const bool extensible : {false, true})
            for (const std::size_t frames : lengths)
                for (const std::size_t numChannels : {1u, 2u}) {
                    const auto written = testSignal(numChannels, frames, seed);
                    const auto bytes = makeWav(written, {.encoding = encoding, .extensible = extensible, .sampleRate = 22050});
                    const auto audio = decodeWav(bytes);
                    // For example "24-bit extensible, 7 frames, 2 channels (seed 42)", which is
                    // enough to rebuild the failing file.
                    const std::string what = std::string(nameOf(encoding)) + (extensible ? " extensible" : "") + ", " + std::to_string(frames)
                                           + " frames, " + std::to_string(numChannels) + " channels (seed " + std::to_string(seed) + ")";
                    EXPECT_EQ(audio.sampleRate, 22050.0) << what;
                    EXPECT_EQ(audio.formatName, "WAV") << what;
                    expectReadsBack(audio, written, toleranceOf(encoding), what);
                }
}

// Each spec turns on one irregular layout; framesLeft is how many frames the decoder should still
// return.
TEST(WavFormat, ReadsTheChunkLayoutsFoundInTheWild)
{
    struct Case {
        const char* what;
        WavSpec spec;
        std::size_t framesLeft;
    };
    const std::size_t frames = 11;
    const Case cases[] = {
        {"an odd-sized chunk before the format", {.oddChunkFirst = true}, frames},
        {"data ahead of the format", {.dataBeforeFormat = true}, frames},
        {"a LIST chunk between format and data", {.listChunkBetween = true}, frames},
        {"every frame padded to a larger block", {.extraBlockAlign = 2}, frames},
        {"a data chunk cut in the middle of a frame", {.truncateBytes = 3}, frames - 1},
        {"odd-sized chunks everywhere, data first",
         {.encoding = WavEncoding::pcm8, .extraBlockAlign = 1, .oddChunkFirst = true, .dataBeforeFormat = true},
         frames},
    };
    for (const auto& c : cases) {
        const auto written = testSignal(2, frames, 5);
        // The two generated channels are passed as a new list, so `written` stays intact as the
        // reference.
        auto audio = decodeWav(makeWav({written[0], written[1]}, c.spec));
        // The reference is cut to framesLeft. When 3 bytes are cut from the data chunk, the
        // decoder does not return the partial last frame, so 10 of the 11 frames are expected.
        Channels expected = written;
        for (auto& channel : expected)
            channel.resize(c.framesLeft);
        expectReadsBack(audio, expected, toleranceOf(c.spec.encoding), c.what);
    }
}

TEST(WavFormat, ReadsAFileWrittenBySox)
{
    // 24-bit stereo, written as WAVE_FORMAT_EXTENSIBLE with a "fact" chunk.
    const auto audio = decodeWav(readFixture("tones-48000-stereo-24bit.wav"));
    ASSERT_EQ(audio.channels.size(), 2u);
    EXPECT_EQ(audio.sampleRate, 48000.0);
    EXPECT_EQ(audio.numFrames(), 12000u);
    const auto expectedLeft = sine(12000, 1000, 48000), expectedRight = sine(12000, 2000, 48000);
    // The 1e-4 tolerance allows for 24-bit quantisation of the fixture against the sines generated
    // here.
    for (std::size_t i = 0; i < 12000; ++i) {
        ASSERT_NEAR(audio.channels[0][i], expectedLeft[i], 1e-4) << i;
        ASSERT_NEAR(audio.channels[1][i], expectedRight[i], 1e-4) << i;
    }
}

TEST(WavFormat, RefusesWhatItCannotReadWithAReason)
{
    const Channels one {{0.5f, -0.5f}};
    // Overwrites bytes of a default one-channel file at a given offset, little-endian. The offsets
    // match the format-chunk fields named in the expected messages: format tag, bit depth, channel
    // count, sample rate and block alignment.
    auto patched = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        auto wav = makeWav(one, {});
        std::copy(bytes.begin(), bytes.end(), wav.begin() + static_cast<long>(offset));
        return wav;
    };
    // std::search finds the first occurrence of the tag. Only its fourth byte changes, so the
    // chunk keeps its size but has a name the decoder does not know.
    auto withoutChunk = [&](const char* tag) {
        auto wav = makeWav(one, {});
        const auto at = std::search(wav.begin(), wav.end(), tag, tag + 4);
        std::copy(tag, tag + 3, at);
        *(at + 3) = 'X';  // renamed: an unknown chunk now
        return wav;
    };
    struct Case {
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {withoutChunk("fmt "), "no format chunk"},
        {withoutChunk("data"), "no data chunk"},
        {patched(20, {0x55, 0x00}), "unsupported WAV encoding (format 85, 16 bits)"},  // MPEG Layer III inside RIFF
        {patched(34, {12, 0}), "unsupported WAV encoding (format 1, 12 bits)"},
        {patched(22, {0, 0}), "no channels"},
        {patched(24, {0, 0, 0, 0}), "sample rate of 0"},
        {patched(32, {1, 0}), "block alignment is smaller than a frame"},
    };
    for (const auto& c : cases) {
        try {
            decodeWav(c.bytes);
            ADD_FAILURE() << "accepted; expected: " << c.message;
        } catch (const WavError& e) {
            // The check is for a substring, so the reason may be wrapped in further text.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A 4-byte input that holds only the RIFF tag makes openWav return nullptr rather than throw.
    EXPECT_EQ(openWav(Bytes {'R', 'I', 'F', 'F'}), nullptr);
}
