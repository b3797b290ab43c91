/*
 * Checks the MP3 reader through decodeAudio on a stereo MPEG-1 fixture and a mono MPEG-2 fixture
 * behind an ID3v2 tag. It also checks that openMp3 returns nullptr for any bytes that do not begin
 * as an MP3 stream, even when a real stream or frame header lies further in.
 */
#include "AudioTestHelpers.h"

#include <audio/AudioDecoder.h>
#include <audio/Mp3Reader.h>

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

// How much of a channel is the tone, away from the codec's start and end.
double shareOf(const DecodedAudio& audio, std::size_t channel, double frequency)
{
    // Skipping 2000 frames at each end requires a channel of more than 4000 frames.
    const auto& x = audio.channels[channel];
    return toneShare(x, frequency, audio.sampleRate, 2000, x.size() - 2000);
}

}  // namespace

TEST(Mp3Reader, DecodesStereoWithoutTheEncodersDelayOrPadding)
{
    const auto audio = decodeAudio(readFixture("tones-44100-stereo.mp3"));
    EXPECT_EQ(audio.formatName, "MP3");
    EXPECT_EQ(audio.sampleRate, 44100.0);
    ASSERT_EQ(audio.channels.size(), 2u);
    EXPECT_EQ(audio.numFrames(), 44100u) << "the encoder's gapless tag gives back exactly the frames encoded";
    EXPECT_GT(shareOf(audio, 0, 1000), 0.99) << "1 kHz on the left";
    EXPECT_GT(shareOf(audio, 1, 2000), 0.99) << "2 kHz on the right";
    // 0.5 / √2, about 0.354, is the RMS of a sine of amplitude 0.5, and the 0.03 margin allows for
    // the codec's error.
    EXPECT_NEAR(rms(audio.channels[0], 2000, 42000), 0.5 / std::sqrt(2.0), 0.03);
}

TEST(Mp3Reader, DecodesMpeg2MonoBehindAnId3v2Tag)
{
    const auto bytes = readFixture("tone-22050-mono-id3.mp3");
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
    const auto audio = decodeAudio(bytes);
    EXPECT_EQ(audio.formatName, "MP3");
    EXPECT_EQ(audio.sampleRate, 22050.0);
    ASSERT_EQ(audio.channels.size(), 1u);
    // 11025 frames is half a second at 22050 Hz.
    EXPECT_EQ(audio.numFrames(), 11025u);
    EXPECT_GT(shareOf(audio, 0, 1000), 0.99);
}

// The decoding library alone would find frame-like bytes in most of these and play them as noise.
TEST(Mp3Reader, DeclinesEverythingThatDoesNotStartAsAnMp3Stream)
{
    const auto mp3 = readFixture("tones-44100-stereo.mp3");
    Bytes riffMp3 = readFixture("tones-48000-stereo-24bit.wav");
    // The first 44 bytes of a WAV fixture followed by the whole MP3 put the stream behind a RIFF
    // header.
    riffMp3.resize(44);
    riffMp3 = join(riffMp3, mp3);
    Bytes random(20000);
    std::mt19937 generator(2024);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(generator());
    // The middle of the text holds the same four bytes as the 128 kbit/s frame header used in the
    // header tests.
    const std::string words = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. \xFF\xFB\x90\x64 and more words.";

    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a WAV file", readFixture("tones-44100-stereo.wav")},
        {"an Ogg Vorbis file", readFixture("tones-44100-stereo.ogg")},
        {"text with a frame header in it", Bytes(words.begin(), words.end())},
        {"random bytes (seed 2024)", random},
        {"an MP3 stream behind one byte of junk", join(Bytes {'x'}, mp3)},
        {"an MP3 stream behind a line of text", join(Bytes {'h', 'i', '\n'}, mp3)},
        {"an MP3 stream inside a RIFF header", riffMp3},
        {"nothing", Bytes {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openMp3(c.bytes), nullptr) << c.what;
}
