/*
 * Tests parseMp3FrameHeader on single four-byte headers, and findMp3Stream on streams built from
 * frames, ID3v2 tags, padding and foreign bytes. frame() takes each frame's length from the parser
 * under test, so the stream cases rely on the header cases. Each stream case gives the offset
 * where the stream should start, or std::nullopt when it must be declined.
 */
#include "AudioTestHelpers.h"

#include <audio/Mp3FrameHeader.h>

#include <gtest/gtest.h>

using namespace korvex::audio;
using namespace korvex::audio::test;

namespace {

// A frame of the given header with a silent body, as long as the header says.
Bytes frame(std::initializer_list<std::uint8_t> header)
{
    Bytes bytes(header);
    // A header the parser refuses means a bad test table, reported as std::logic_error. Otherwise
    // the bytes are zero-filled out to frameBytes.
    const auto parsed = parseMp3FrameHeader(bytes);
    if (! parsed)
        throw std::logic_error("not a frame header");
    bytes.resize(parsed->frameBytes);
    return bytes;
}

Bytes id3v2(std::size_t size, bool footer = false)
{
    // The size is written as four bytes of seven bits each, most significant first, so 20 becomes
    // 0, 0, 0, 20. Bit 0x10 of the flags byte announces a footer.
    Bytes tag {'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
    for (int shift : {21, 14, 7, 0})
        tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    // The tag spans the 10-byte header, the body, and 10 more bytes when a footer is announced.
    // Body and footer are filled with the same byte.
    tag.resize(10 + size + (footer ? 10 : 0), 0x41);
    return tag;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The characters of a literal, zeros included.
template <std::size_t n>
Bytes text(const char (&s)[n])
{
    // n − 1 leaves out the literal's terminating zero.
    return {s, s + n - 1};
}

const Bytes mpeg1 = frame({0xFF, 0xFB, 0x90, 0x64});        // 128 kbit/s, 44.1 kHz, joint stereo
const Bytes mpeg1Padded = frame({0xFF, 0xFB, 0x92, 0x64});  // the same with a padding byte
const Bytes mpeg1Mono = frame({0xFF, 0xFB, 0x90, 0xC4});
const Bytes mpeg2 = frame({0xFF, 0xF3, 0x80, 0xC4});        // 64 kbit/s, 22.05 kHz, mono

}  // namespace

TEST(Mp3FrameHeader, ReadsLayer3HeadersOfEveryMpegVersion)
{
    struct Case {
        Bytes header;
        int version, rate, kbps, channels, samples;
        std::size_t frameBytes;
    };
    // The expected lengths agree with 144 × bitrate ÷ rate for MPEG-1 and 72 × bitrate ÷ rate for
    // the others, rounded down, plus any padding byte. For example, 144 × 128000 / 44100 = 417.96
    // gives 417, or 418 with padding.
    const Case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 1, 44100, 128, 2, 1152, 417},
        {{0xFF, 0xFB, 0x92, 0x64}, 1, 44100, 128, 2, 1152, 418},
        {{0xFF, 0xFA, 0xE4, 0xC0}, 1, 48000, 320, 1, 1152, 960},
        {{0xFF, 0xF3, 0x80, 0xC4}, 2, 22050, 64, 1, 576, 208},
        {{0xFF, 0xE3, 0x18, 0x00}, 25, 8000, 8, 2, 576, 72},
    };
    for (const auto& c : cases) {
        const auto h = parseMp3FrameHeader(c.header);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->mpegVersion, c.version);
        EXPECT_EQ(h->sampleRate, c.rate);
        EXPECT_EQ(h->bitrateKbps, c.kbps);
        EXPECT_EQ(h->numChannels, c.channels);
        EXPECT_EQ(h->samplesPerFrame, c.samples);
        EXPECT_EQ(h->frameBytes, c.frameBytes);
    }
}

TEST(Mp3FrameHeader, RefusesReservedFieldsOtherLayersAndFreeFormat)
{
    const Bytes refused[] = {
        {0xFE, 0xFB, 0x90, 0x64},  // no sync
        {0xFF, 0xEB, 0x90, 0x64},  // reserved MPEG version
        {0xFF, 0xFD, 0x90, 0x64},  // Layer II
        {0xFF, 0xFF, 0x90, 0x64},  // Layer I
        {0xFF, 0xFB, 0x00, 0x64},  // free-format bitrate
        {0xFF, 0xFB, 0xF0, 0x64},  // bad bitrate
        {0xFF, 0xFB, 0x9C, 0x64},  // reserved sample rate
        {0xFF, 0xFB, 0x90, 0x66},  // reserved emphasis
        {0xFF, 0xFB, 0x90},        // too short
    };
    for (const auto& header : refused)
        EXPECT_FALSE(parseMp3FrameHeader(header).has_value()) << testing::PrintToString(header);
}

TEST(Mp3FrameHeader, AStreamStartsWithTwoMatchingFramesAfterOptionalId3v2Tags)
{
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<std::size_t> start;
    };
    // The ID3v1 tag here is "TAG" padded with spaces to 128 bytes.
    Bytes id3v1 = text("TAG");
    id3v1.resize(128, ' ');
    // This tag claims a 20-byte body but is cut to 25 bytes in all, five short of its own length.
    Bytes cutTag = id3v2(20);
    cutTag.resize(25);
    // Offsets follow the tag lengths: a 20-byte tag takes 30 bytes, 40 with a footer and 37 with
    // seven zeros after it, and tags of 3 and 5 take 13 + 15 = 28. A lone frame passes only when
    // it ends exactly at the end of the bytes or before an ID3v1 tag. Otherwise two frames in a
    // row must share sample rate and channel count. Leading zero bytes are skipped; any other byte
    // is not.
    const Case cases[] = {
        {"two frames", join({mpeg1, mpeg1Padded}), 0},
        {"MPEG-2 frames", join({mpeg2, mpeg2, mpeg2}), 0},
        {"after an ID3v2 tag", join({id3v2(20), mpeg1, mpeg1}), 30},
        {"after an ID3v2 tag with a footer", join({id3v2(20, true), mpeg1, mpeg1}), 40},
        {"after an ID3v2 tag and zero padding", join({id3v2(20), Bytes(7, 0), mpeg1, mpeg1}), 37},
        {"after two ID3v2 tags", join({id3v2(3), id3v2(5), mpeg1, mpeg1}), 28},
        {"a single frame to the end", mpeg1, 0},
        {"a single frame and an ID3v1 tag", join({mpeg1, id3v1}), 0},
        {"a frame, then junk", join({mpeg1, text("junk junk junk")}), std::nullopt},
        {"a frame, then another sample rate", join({mpeg1, mpeg2}), std::nullopt},
        {"a frame, then another channel count", join({mpeg1, mpeg1Mono}), std::nullopt},
        {"a frame cut short", Bytes(mpeg1.begin(), mpeg1.end() - 1), std::nullopt},
        {"zero bytes before the frames", join({Bytes(3, 0), mpeg1, mpeg1}), 3},
        {"one other byte before the frames", join({Bytes {1}, mpeg1, mpeg1}), std::nullopt},
        {"text before the frames", join({text("hello\n"), mpeg1, mpeg1}), std::nullopt},
        {"an ID3v2 tag longer than the bytes", cutTag, std::nullopt},
        {"an ID3v2 tag, then text", join({id3v2(20), text("not audio at all, just words")}), std::nullopt},
        {"a WAV header", join({text("RIFF\x24\x00\x00\x00WAVEfmt "), mpeg1, mpeg1}), std::nullopt},
        {"an Ogg page", join({text("OggS"), mpeg1, mpeg1}), std::nullopt},
        {"only zeros", Bytes(100, 0), std::nullopt},
        {"nothing", Bytes {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findMp3Stream(c.bytes), c.start) << c.what;
}
