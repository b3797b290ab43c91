/*
 * Decides whether bytes are an MP3 stream and parses Layer III frame headers. findMp3Stream skips
 * ID3v2 tags and zero padding, then parses the first header with parseMp3FrameHeader. It accepts
 * the bytes only when the frame length computed from that header lands on the end of the data, on
 * a trailing ID3v1 tag, or on a second header of the same stream.
 */
#include "Mp3FrameHeader.h"

#include <cstring>

namespace korvex::audio {

namespace {

constexpr std::size_t id3v2HeaderBytes = 10;
constexpr std::size_t id3v1Bytes = 128;

constexpr int layer3Bitrates[2][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},  // MPEG 1
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},      // MPEG 2 and 2.5
};
constexpr int mpeg1Rates[3] = {44100, 48000, 32000};

// The end of the ID3v2 tag at `pos`, or `pos` when none starts there.
std::size_t skipId3v2(std::span<const std::uint8_t> bytes, std::size_t pos)
{
    // The subtraction cannot wrap, because findMp3Stream never passes a position beyond the end.
    if (bytes.size() - pos < id3v2HeaderBytes || std::memcmp(bytes.data() + pos, "ID3", 3) != 0)
        return pos;
    const std::uint8_t* h = bytes.data() + pos;
    // Version bytes of 0xFF, and size bytes with their top bit set, are not a valid ID3v2 header,
    // so the bytes are treated as having no tag here.
    if (h[3] == 0xFF || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) & 0x80)
        return pos;
    // Each size byte carries 7 bits: 00 00 02 01 gives 2 << 7 | 1 = 257 bytes after the header.
    const std::size_t size = (std::size_t {h[6]} << 21) | (std::size_t {h[7]} << 14) | (std::size_t {h[8]} << 7) | h[9];
    const bool footer = (h[5] & 0x10) != 0;
    // The footer flag adds a second 10-byte block after the tag body.
    return pos + id3v2HeaderBytes + size + (footer ? id3v2HeaderBytes : 0);
}

bool sameStream(const Mp3FrameHeader& a, const Mp3FrameHeader& b)
{
    return a.mpegVersion == b.mpegVersion && a.sampleRate == b.sampleRate && a.numChannels == b.numChannels;
}

}  // namespace

std::optional<Mp3FrameHeader> parseMp3FrameHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    const std::uint8_t* h = bytes.data();
    // These are the 11 frame sync bits: all of the first byte and the top three of the second.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int versionBits = (h[1] >> 3) & 3;
    const int layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    const int channelMode = h[3] >> 6;
    const int emphasis = h[3] & 3;
    // Version 01 and emphasis 10 are reserved; layer 01 is Layer III; bitrate 0 is free format.
    if (versionBits == 1 || layerBits != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || emphasis == 2)
        return std::nullopt;

    Mp3FrameHeader header;
    header.mpegVersion = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    // The MPEG 1 table is halved for MPEG 2 and quartered for 2.5, so rate index 0 gives 44100,
    // 22050 or 11025 Hz.
    header.sampleRate = mpeg1Rates[rateIndex] / (header.mpegVersion == 1 ? 1 : header.mpegVersion == 2 ? 2 : 4);
    header.bitrateKbps = layer3Bitrates[header.mpegVersion == 1 ? 0 : 1][bitrateIndex];
    header.numChannels = channelMode == 3 ? 1 : 2;
    header.samplesPerFrame = header.mpegVersion == 1 ? 1152 : 576;
    const int slotBytes = header.mpegVersion == 1 ? 144000 : 72000;
    // Integer division rounds down: MPEG 1 at 128 kbps and 44100 Hz gives 144000 * 128 / 44100 =
    // 417 bytes, or 418 with padding.
    header.frameBytes = static_cast<std::size_t>(slotBytes * header.bitrateKbps / header.sampleRate + padding);
    return header;
}

std::optional<std::size_t> findMp3Stream(std::span<const std::uint8_t> bytes)
{
    std::size_t start = 0;
    // Tags may follow one another. The loop stops when no tag starts at start, and a tag that
    // claims more bytes than exist means the data is not an MP3 file.
    for (std::size_t next; (next = skipId3v2(bytes, start)) != start;) {
        if (next > bytes.size())
            return std::nullopt;
        start = next;
    }
    while (start < bytes.size() && bytes[start] == 0)
        ++start;

    const auto first = parseMp3FrameHeader(bytes.subspan(start));
    if (! first)
        return std::nullopt;
    const std::size_t second = start + first->frameBytes;
    // A stream of a single frame passes when that frame ends exactly at the end of the data, or
    // exactly where a 128-byte ID3v1 tag fills the rest.
    if (second == bytes.size() || (second + id3v1Bytes == bytes.size() && std::memcmp(bytes.data() + second, "TAG", 3) == 0))
        return start;
    // Checked before the subspan, which would otherwise be out of range.
    if (second > bytes.size())
        return std::nullopt;
    // Any four bytes pass for one header often enough, but two matching headers in a row are rare,
    // so the second must belong to the same stream.
    const auto following = parseMp3FrameHeader(bytes.subspan(second));
    if (! following || ! sameStream(*first, *following))
        return std::nullopt;
    return start;
}

}  // namespace korvex::audio
