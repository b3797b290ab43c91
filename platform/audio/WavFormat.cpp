#include "WavFormat.h"

#include <cmath>
#include <cstring>

namespace korvex::audio {

namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;

std::uint16_t readU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16)
         | (static_cast<std::uint32_t>(p[3]) << 24);
}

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
        if (chunk.size() < 26)
            throw WavError("WAV extensible format chunk is too short");
        f.code = readU16(&chunk[24]);  // first two bytes of the sub-format GUID
    }
    return f;
}

float sampleAt(const std::uint8_t* p, const Format& f)
{
    if (f.code == formatFloat) {
        if (f.bitsPerSample == 32) {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        double v;
        std::memcpy(&v, p, 8);
        return static_cast<float>(v);
    }
    switch (f.bitsPerSample) {
        case 8: return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
        case 16: return static_cast<float>(static_cast<std::int16_t>(readU16(p))) / 32768.0f;
        case 24: {
            const std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16)
                                                             | (static_cast<std::uint32_t>(p[2]) << 24));
            return static_cast<float>(v >> 8) / 8388608.0f;
        }
        default: return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(readU32(p))) / 2147483648.0);
    }
}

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
void appendTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

bool looksLikeWav(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

DecodedAudio decodeWav(std::span<const std::uint8_t> bytes)
{
    if (! looksLikeWav(bytes))
        throw WavError("not a RIFF/WAVE file");

    std::optional<Format> format;
    std::span<const std::uint8_t> data;
    bool haveData = false;
    for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
        const std::uint8_t* header = bytes.data() + pos;
        const std::size_t declared = readU32(header + 4);
        const std::size_t available = bytes.size() - pos - 8;
        const std::size_t size = std::min(declared, available);  // a truncated last chunk keeps what is there
        const auto body = bytes.subspan(pos + 8, size);
        if (std::memcmp(header, "fmt ", 4) == 0 && ! format)
            format = parseFormat(body);
        else if (std::memcmp(header, "data", 4) == 0 && ! haveData) {
            data = body;
            haveData = true;
        }
        pos += 8 + size + (size & 1);  // chunks are padded to even sizes
    }

    if (! format)
        throw WavError("WAV file has no format chunk");
    if (! haveData)
        throw WavError("WAV file has no data chunk");
    const Format& f = *format;
    const bool pcm = f.code == formatPcm && (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32);
    const bool flt = f.code == formatFloat && (f.bitsPerSample == 32 || f.bitsPerSample == 64);
    if (! pcm && ! flt)
        throw WavError("unsupported WAV encoding (format " + std::to_string(f.code) + ", " + std::to_string(f.bitsPerSample) + " bits)");
    if (f.channels == 0)
        throw WavError("WAV file has no channels");
    if (f.sampleRate == 0)
        throw WavError("WAV file has a sample rate of 0");
    const std::size_t bytesPerSample = f.bitsPerSample / 8u;
    const std::size_t frameSize = bytesPerSample * f.channels;
    if (f.blockAlign != 0 && f.blockAlign < frameSize)
        throw WavError("WAV block alignment is smaller than a frame");
    const std::size_t stride = f.blockAlign != 0 ? f.blockAlign : frameSize;

    DecodedAudio audio;
    audio.sampleRate = f.sampleRate;
    const std::size_t frames = data.size() / stride;
    audio.channels.assign(f.channels, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint8_t* frame = data.data() + i * stride;
        for (std::size_t c = 0; c < f.channels; ++c)
            audio.channels[c][i] = sampleAt(frame + c * bytesPerSample, f);
    }
    return audio;
}

std::vector<std::uint8_t> encodeFloatWav(const std::vector<std::vector<float>>& channels, double sampleRate)
{
    const std::uint32_t numChannels = static_cast<std::uint32_t>(channels.size());
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * numChannels * 4);
    const std::uint32_t rate = static_cast<std::uint32_t>(std::lround(sampleRate));

    std::vector<std::uint8_t> out;
    out.reserve(44 + 12 + dataBytes);
    appendTag(out, "RIFF");
    appendU32(out, 4 + (8 + 16) + (8 + 4) + (8 + dataBytes));
    appendTag(out, "WAVE");
    appendTag(out, "fmt ");
    appendU32(out, 16);
    appendU16(out, formatFloat);
    appendU16(out, static_cast<std::uint16_t>(numChannels));
    appendU32(out, rate);
    appendU32(out, rate * numChannels * 4);
    appendU16(out, static_cast<std::uint16_t>(numChannels * 4));
    appendU16(out, 32);
    appendTag(out, "fact");
    appendU32(out, 4);
    appendU32(out, static_cast<std::uint32_t>(frames));
    appendTag(out, "data");
    appendU32(out, dataBytes);
    for (std::size_t i = 0; i < frames; ++i)
        for (const auto& channel : channels) {
            std::uint32_t bits;
            std::memcpy(&bits, &channel[i], 4);
            appendU32(out, bits);
        }
    return out;
}

}  // namespace korvex::audio
