/*
 * Checks the Ogg Vorbis reader through decodeAudio: exact lengths and tone placement for stereo
 * and mono fixtures, chains built by joining files, and the failure when a later link changes
 * channel count or rate. It also checks that openOggVorbis returns nullptr for foreign bytes,
 * while broken Ogg data ends in AudioDecodeError.
 */
#include "AudioTestHelpers.h"

#include <audio/AudioDecoder.h>
#include <audio/OggVorbisReader.h>

#include <gtest/gtest.h>

using namespace korvex::audio;
using namespace korvex::audio::test;

namespace {

Bytes join(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

double shareOf(const DecodedAudio& audio, std::size_t channel, double frequency)
{
    const auto& x = audio.channels[channel];
    return toneShare(x, frequency, audio.sampleRate, 2000, x.size() - 2000);
}

}  // namespace

TEST(OggVorbisReader, DecodesStereoAndMonoToTheirExactLength)
{
    const auto stereo = decodeAudio(readFixture("tones-44100-stereo.ogg"));
    EXPECT_EQ(stereo.formatName, "Ogg Vorbis");
    EXPECT_EQ(stereo.sampleRate, 44100.0);
    ASSERT_EQ(stereo.channels.size(), 2u);
    EXPECT_EQ(stereo.numFrames(), 44100u);
    EXPECT_GT(shareOf(stereo, 0, 1000), 0.99) << "1 kHz on the left";
    EXPECT_GT(shareOf(stereo, 1, 2000), 0.99) << "2 kHz on the right";
    EXPECT_NEAR(rms(stereo.channels[0], 2000, 42000), 0.5 / std::sqrt(2.0), 0.03);

    const auto mono = decodeAudio(readFixture("tone-48000-mono.ogg"));
    EXPECT_EQ(mono.sampleRate, 48000.0);
    ASSERT_EQ(mono.channels.size(), 1u);
    // 24000 frames is half a second at 48000 Hz.
    EXPECT_EQ(mono.numFrames(), 24000u);
    EXPECT_GT(shareOf(mono, 0, 1000), 0.99);
}

TEST(OggVorbisReader, ReadsChainedStreamsThatKeepTheirFormat)
{
    // Joining two files makes a chain of two links. The length must be exactly 44100 + 44100, with
    // nothing lost or added at the join.
    const auto chained = decodeAudio(join(readFixture("tones-44100-stereo.ogg"), readFixture("tones-44100-stereo-again.ogg")));
    EXPECT_EQ(chained.numFrames(), 88200u) << "both links, each to its exact length";
}

TEST(OggVorbisReader, FailsWhenALaterLinkChangesTheFormat)
{
    const auto chained = join(readFixture("tone-48000-mono.ogg"), readFixture("tones-44100-stereo.ogg"));
    try {
        decodeAudio(chained);
        FAIL() << "decoded a stream that changes format";
    } catch (const AudioDecodeError& e) {
        // The message names both formats in the order they are met: the first link's 1 channel at
        // 48000 Hz, then the second link's 2 channels at 44100 Hz.
        EXPECT_STREQ(e.what(), "the Ogg Vorbis stream changes from 1 channels at 48000 Hz to 2 channels at 44100 Hz part-way");
    }
}

TEST(OggVorbisReader, DeclinesOtherBytesAndFailsCleanlyOnBrokenOnes)
{
    EXPECT_EQ(openOggVorbis(readFixture("tones-44100-stereo.mp3")), nullptr);
    EXPECT_EQ(openOggVorbis(readFixture("tones-44100-stereo.wav")), nullptr);
    // Three bytes are one short of the four-byte "OggS" capture pattern.
    EXPECT_EQ(openOggVorbis(Bytes {'O', 'g', 'g'}), nullptr);

    // An Ogg page of garbage, and Vorbis cut off inside its headers: never a crash.
    Bytes garbage {'O', 'g', 'g', 'S'};
    // After "OggS" come 4996 filler bytes.
    garbage.resize(5000, 0x5A);
    Bytes headersOnly = readFixture("tones-44100-stereo.ogg");
    headersOnly.resize(200);
    for (const Bytes& broken : {garbage, headersOnly})
        EXPECT_THROW(decodeAudio(broken), AudioDecodeError);
}
