/*
 * Reads RIFF/WAVE audio held in memory and writes 32-bit float WAV. openWav walks the chunk list
 * once, keeps the first fmt chunk and the first data chunk, and hands both to WavReader. WavReader
 * validates the encoding, picks a converter template for it, and on each read deinterleaves frames
 * into planar float channels. decodeWav drives one reader over the whole data chunk into a
 * DecodedAudio. encodeFloatWav writes fmt, fact and data chunks followed by the interleaved
 * samples.
 */
#include "WavFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace korvex::audio {

namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
// In an extensible chunk the real format code sits inside the sub-format GUID; parseFormat
// replaces this code with it.
constexpr std::uint16_t formatExtensible = 0xFFFE;

// Bytes are combined least significant first, so these read little-endian whatever the host's byte
// order.
std::uint16_t readU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16)
         | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The fmt chunk fields this reader uses; the byte rate at offset 8 is skipped.
struct Format {
    std::uint16_t code = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

Format parseFormat(std::span<const std::uint8_t> chunk)
{
    if (chunk.size() < 16)
        throw WavError("WAV format chunk is too short");
    Format f;
    f.code = readU16(&chunk[0]);
    f.channels = readU16(&chunk[2]);
    f.sampleRate = readU32(&chunk[4]);
    f.blockAlign = readU16(&chunk[12]);
    f.bitsPerSample = readU16(&chunk[14]);
    if (f.code == formatExtensible) {
        // Reading the two bytes at offset 24 needs at least 26 bytes.
        if (chunk.size() < 26)
            throw WavError("WAV extensible format chunk is too short");
        f.code = readU16(&chunk[24]);  // first two bytes of the sub-format GUID
    }
    return f;
}

// Little-endian sample decoders, one per encoding, so that the per-frame loop has no branches.
struct Pcm8 {
    // 8-bit PCM is unsigned, with 128 as silence: 0 maps to -1.0 and 255 to 127/128.
    static float at(const std::uint8_t* p) { return (static_cast<float>(p[0]) - 128.0f) / 128.0f; }
};
struct Pcm16 {
    // Reinterpreted as signed: 0x8000 gives -1.0 and 0x7FFF gives 32767/32768.
    static float at(const std::uint8_t* p) { return static_cast<float>(static_cast<std::int16_t>(readU16(p))) / 32768.0f; }
};
struct Pcm24 {
    static float at(const std::uint8_t* p)
    {
        // The three bytes fill the top of a 32-bit word, so the right shift by 8 extends the sign:
        // bytes 00 00 80 give -8388608, which maps to -1.0.
        const auto v = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16)
                                                 | (static_cast<std::uint32_t>(p[2]) << 24));
        return static_cast<float>(v >> 8) / 8388608.0f;
    }
};
struct Pcm32 {
    // Divided in double because float cannot hold every 32-bit value; the most negative value maps
    // to -1.0.
    static float at(const std::uint8_t* p) { return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(readU32(p))) / 2147483648.0); }
};
struct Float32 {
    static float at(const std::uint8_t* p)
    {
        float v;
        // memcpy reads the bits without needing the pointer to be aligned.
        std::memcpy(&v, p, 4);
        return v;
    }
};
struct Float64 {
    static float at(const std::uint8_t* p)
    {
        double v;
        std::memcpy(&v, p, 8);
        return static_cast<float>(v);
    }
};

// Deinterleaves the frames. Channel c starts c samples into the first frame and moves by the block
// stride, so 16-bit stereo with blockAlign 4 reads channel 1 at bytes 2, 6, 10 and so on.
template <typename Encoding>
void convertFrames(const std::uint8_t* frames, std::size_t stride, std::size_t bytesPerSample, std::size_t numChannels,
                   float* const* out, std::size_t count)
{
    for (std::size_t c = 0; c < numChannels; ++c) {
        const std::uint8_t* p = frames + c * bytesPerSample;
        float* dest = out[c];
        for (std::size_t i = 0; i < count; ++i, p += stride)
            dest[i] = Encoding::at(p);
    }
}

using Converter = void (*)(const std::uint8_t*, std::size_t, std::size_t, std::size_t, float* const*, std::size_t);

class WavReader final : public FormatReader {
public:
    WavReader(const Format& format, std::span<const std::uint8_t> data) : format_(format), data_(data)
    {
        // PCM is accepted at 8, 16, 24 or 32 bits, and float at 32 or 64.
        const bool pcm = format.code == formatPcm
                      && (format.bitsPerSample == 8 || format.bitsPerSample == 16 || format.bitsPerSample == 24 || format.bitsPerSample == 32);
        const bool flt = format.code == formatFloat && (format.bitsPerSample == 32 || format.bitsPerSample == 64);
        if (! pcm && ! flt)
            throw WavError("unsupported WAV encoding (format " + std::to_string(format.code) + ", " + std::to_string(format.bitsPerSample) + " bits)");
        if (format.channels == 0)
            throw WavError("WAV file has no channels");
        if (format.sampleRate == 0)
            throw WavError("WAV file has a sample rate of 0");
        // Past the checks above, bitsPerSample is 8, 16, 24, 32 or 64, so this division is exact.
        bytesPerSample_ = format.bitsPerSample / 8u;
        const std::size_t frameSize = bytesPerSample_ * format.channels;
        // A block alignment of 0 falls back to the packed frame size. A larger one leaves padding
        // after each frame, which the stride skips.
        if (format.blockAlign != 0 && format.blockAlign < frameSize)
            throw WavError("WAV block alignment is smaller than a frame");
        stride_ = format.blockAlign != 0 ? format.blockAlign : frameSize;
        // A trailing partial frame is dropped: 10 bytes of 16-bit stereo give 2 frames.
        frames_ = data.size() / stride_;
        // 32 bits needs the format code because PCM and float share that width. The default case
        // is reached only by 64-bit float, the one width left after the checks.
        switch (format.bitsPerSample) {
            case 8: convert_ = convertFrames<Pcm8>; break;
            case 16: convert_ = convertFrames<Pcm16>; break;
            case 24: convert_ = convertFrames<Pcm24>; break;
            case 32: convert_ = flt ? convertFrames<Float32> : convertFrames<Pcm32>; break;
            default: convert_ = convertFrames<Float64>; break;
        }
    }

    const char* formatName() const override { return "WAV"; }
    double sampleRate() const override { return format_.sampleRate; }
    std::size_t numChannels() const override { return format_.channels; }
    std::size_t expectedFrames() const override { return frames_; }

    std::size_t read(float* const* channels, std::size_t maxFrames) override
    {
        // Clamped to the frames that remain, so reads at the end return 0 and position_ never
        // passes frames_.
        const std::size_t count = std::min(maxFrames, frames_ - position_);
        convert_(data_.data() + position_ * stride_, stride_, bytesPerSample_, format_.channels, channels, count);
        position_ += count;
        return count;
    }

private:
    Format format_;
    std::span<const std::uint8_t> data_;
    std::size_t bytesPerSample_ = 0;
    std::size_t stride_ = 0;
    std::size_t frames_ = 0;
    std::size_t position_ = 0;
    Converter convert_ = nullptr;
};

// Little-endian writers that mirror readU16 and readU32.
void appendU16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void appendTag(std::vector<std::uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

// Only the RIFF and WAVE tags are checked; the RIFF size field at offset 4 is not.
bool looksLikeWav(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

std::unique_ptr<FormatReader> openWav(std::span<const std::uint8_t> bytes)
{
    if (! looksLikeWav(bytes))
        return nullptr;

    std::optional<Format> format;
    std::span<const std::uint8_t> data;
    bool haveData = false;
    // Each chunk header is 8 bytes: a tag, then a 32-bit body size. The walk stops when fewer than
    // 8 bytes remain.
    for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
        const std::uint8_t* header = bytes.data() + pos;
        const std::size_t declared = readU32(header + 4);
        const std::size_t available = bytes.size() - pos - 8;
        const std::size_t size = std::min(declared, available);  // a truncated last chunk keeps what is there
        const auto body = bytes.subspan(pos + 8, size);
        // Later fmt and data chunks are ignored, and chunks with any other tag are only stepped
        // over.
        if (std::memcmp(header, "fmt ", 4) == 0 && ! format)
            format = parseFormat(body);
        else if (std::memcmp(header, "data", 4) == 0 && ! haveData) {
            data = body;
            haveData = true;
        }
        pos += 8 + size + (size & 1);  // chunks are padded to even sizes
    }

    // Both chunks are checked only after the walk, so a data chunk placed before the fmt chunk is
    // still accepted.
    if (! format)
        throw WavError("WAV file has no format chunk");
    if (! haveData)
        throw WavError("WAV file has no data chunk");
    return std::make_unique<WavReader>(*format, data);
}

DecodedAudio decodeWav(std::span<const std::uint8_t> bytes)
{
    auto reader = openWav(bytes);
    if (! reader)
        throw WavError("not a RIFF/WAVE file");
    DecodedAudio audio;
    audio.sampleRate = reader->sampleRate();
    audio.formatName = reader->formatName();
    // Each channel is sized to the full frame count up front, so that a single read can fill all
    // of them.
    audio.channels.assign(reader->numChannels(), std::vector<float>(reader->expectedFrames()));
    std::vector<float*> out;
    for (auto& channel : audio.channels)
        out.push_back(channel.data());
    reader->read(out.data(), reader->expectedFrames());
    return audio;
}

std::vector<std::uint8_t> encodeFloatWav(const std::vector<std::vector<float>>& channels, double sampleRate)
{
    const std::uint32_t numChannels = static_cast<std::uint32_t>(channels.size());
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    // Four bytes per sample: 2 channels of 1000 frames give 8000 data bytes.
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * numChannels * 4);
    // The header stores an integer rate, so the rate is rounded to the nearest hertz.
    const std::uint32_t rate = static_cast<std::uint32_t>(std::lround(sampleRate));

    std::vector<std::uint8_t> out;
    // 44 bytes of RIFF, fmt and data headers, plus 12 for the fact chunk.
    out.reserve(44 + 12 + dataBytes);
    appendTag(out, "RIFF");
    // The RIFF size counts everything after this field: the WAVE tag, then each chunk's 8-byte
    // header and its body.
    appendU32(out, 4 + (8 + 16) + (8 + 4) + (8 + dataBytes));
    appendTag(out, "WAVE");
    appendTag(out, "fmt ");
    appendU32(out, 16);
    appendU16(out, formatFloat);
    appendU16(out, static_cast<std::uint16_t>(numChannels));
    appendU32(out, rate);
    // The byte rate, then the block alignment, both at 4 bytes per sample.
    appendU32(out, rate * numChannels * 4);
    appendU16(out, static_cast<std::uint16_t>(numChannels * 4));
    appendU16(out, 32);
    // The fact chunk records the number of frames per channel.
    appendTag(out, "fact");
    appendU32(out, 4);
    appendU32(out, static_cast<std::uint32_t>(frames));
    appendTag(out, "data");
    appendU32(out, dataBytes);
    // Samples go out interleaved, frame by frame, and each float's bit pattern is written
    // little-endian through appendU32.
    for (std::size_t i = 0; i < frames; ++i)
        for (const auto& channel : channels) {
            std::uint32_t bits;
            std::memcpy(&bits, &channel[i], 4);
            appendU32(out, bits);
        }
    return out;
}

}  // namespace korvex::audio
