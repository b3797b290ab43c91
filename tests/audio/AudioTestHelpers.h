/*
 * Shared inputs and measurements for the audio tests. Fixture files are read whole from the folder
 * named by KORVEX_AUDIO_FIXTURES, and sine and seeded noise make signals. amplitudeAt, rms,
 * toneShare and decibels judge the output. makeWav serialises channels into RIFF/WAVE bytes in six
 * encodings, with WavSpec choosing chunk-order variations and a truncation, so the readers meet
 * unusual and cut-off files. Every function is inline and keeps no state.
 */
#pragma once

// Signals, measurements, fixture files and a WAV writer for any encoding, for the audio tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::audio::test {

using Bytes = std::vector<std::uint8_t>;
using Channels = std::vector<std::vector<float>>;

// Throws std::runtime_error naming the full path when the file cannot be opened; otherwise returns
// every byte of it.
inline Bytes readFixture(const std::string& name)
{
    const std::string path = std::string(KORVEX_AUDIO_FIXTURES) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (! in)
        throw std::runtime_error("missing fixture " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The phase is zero at frame 0. The default amplitude of 0.5 gives an RMS of 0.5 / √2, about
// 0.354, which is the level the decoder tests expect.
inline std::vector<float> sine(std::size_t frames, double frequency, double sampleRate, double amplitude = 0.5)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
    return out;
}

// The same seed always gives the same samples, uniform in [-1, 1), so a failure can be replayed
// from the seed the tests print.
inline std::vector<float> noise(std::size_t frames, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> out(frames);
    for (auto& x : out)
        x = uniform(random);
    return out;
}

// Amplitude of the component at `frequency` in x[from, to), by a least-squares fit of a sine and a
// cosine (exact for a pure tone, whatever the number of periods).
inline double amplitudeAt(const std::vector<float>& x, double frequency, double sampleRate, std::size_t from, std::size_t to)
{
    // Accumulates the 2×2 normal equations for x ≈ a·sin + b·cos. The phase uses the absolute
    // index i, so it lines up with sine() started at frame 0.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    // Cramer's rule solves for a and b, and the amplitude is the length of (a, b).
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    return std::hypot(a, b);
}

inline double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double {x[i]} * x[i];
    // The range must hold at least one sample.
    return std::sqrt(sum / static_cast<double>(to - from));
}

// How much of x[from, to) is the tone at `frequency`: 1 for that tone alone, near 0 without it.
inline double toneShare(const std::vector<float>& x, double frequency, double sampleRate, std::size_t from, std::size_t to)
{
    // A pure tone of amplitude A has an RMS of A / √2, so the ratio is 1: for A = 0.5, √2 × 0.354
    // = 0.5. Any other content raises the RMS and lowers the share.
    return amplitudeAt(x, frequency, sampleRate, from, to) / (std::sqrt(2.0) * rms(x, from, to));
}

// Converts an amplitude ratio to decibels: 0.5 gives about −6.02 dB, and 0.001 gives −60 dB.
inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// ---------------------------------------------------------------------------------------------------
// WAV files of any encoding the reader supports, with room for the chunk layouts found in the wild.

enum class WavEncoding { pcm8, pcm16, pcm24, pcm32, float32, float64 };

// Left at its defaults, it describes a plain 16-bit PCM file at 44100 Hz, with "fmt " before
// "data" and nothing cut off.
struct WavSpec {
    WavEncoding encoding = WavEncoding::pcm16;
    bool extensible = false;       // WAVE_FORMAT_EXTENSIBLE with the sub-format GUID
    std::uint32_t sampleRate = 44100;
    std::uint16_t extraBlockAlign = 0;  // padding bytes after every frame
    bool oddChunkFirst = false;    // an odd-sized chunk (with its pad byte) before "fmt "
    bool dataBeforeFormat = false; // "data" ahead of "fmt "
    bool listChunkBetween = false; // a LIST chunk between "fmt " and "data"
    std::size_t truncateBytes = 0; // bytes cut off the end of the file
};

inline int bitsOf(WavEncoding e)
{
    switch (e) {
        case WavEncoding::pcm8: return 8;
        case WavEncoding::pcm16: return 16;
        case WavEncoding::pcm24: return 24;
        case WavEncoding::pcm32: return 32;
        case WavEncoding::float32: return 32;
        case WavEncoding::float64: return 64;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

inline bool isFloat(WavEncoding e) { return e == WavEncoding::float32 || e == WavEncoding::float64; }

// Largest difference between a sample written in this encoding and what reads back.
inline double toleranceOf(WavEncoding e)
{
    // One quantisation step: 1 / 32768 (about 3.1e-5) for pcm16, and 1 / 128 for pcm8.
    return isFloat(e) ? 1e-7 : 1.0 / std::pow(2.0, bitsOf(e) - 1);
}

// Writes the low `bytes` bytes of v, least significant first, and drops the higher bits. A
// negative sample already cast to an unsigned type therefore comes out in two's complement.
inline void putLe(Bytes& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes exactly four characters, with no terminator.
inline void putTag(Bytes& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}

inline void putSample(Bytes& out, float x, WavEncoding e)
{
    // Only the integer encodings use the clipped value. The float cases store x's own bits,
    // out-of-range values included.
    const double clipped = std::clamp(static_cast<double>(x), -1.0, 1.0);
    switch (e) {
        // 8-bit PCM is unsigned and centred on 128: −1.0 maps to 0, 0.0 to 128, and +1.0 to 256,
        // which is clamped to 255.
        case WavEncoding::pcm8: out.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(clipped * 128.0) + 128, 0L, 255L))); break;
        // +1.0 scales to 32768, one past the largest 16-bit value, hence the clamp. The 24- and
        // 32-bit cases follow the same pattern.
        case WavEncoding::pcm16: putLe(out, static_cast<std::uint16_t>(std::clamp(std::lround(clipped * 32768.0), -32768L, 32767L)), 2); break;
        case WavEncoding::pcm24:
            putLe(out, static_cast<std::uint32_t>(std::clamp(std::lround(clipped * 8388608.0), -8388608L, 8388607L)), 3);
            break;
        case WavEncoding::pcm32:
            putLe(out, static_cast<std::uint32_t>(std::clamp(std::llround(clipped * 2147483648.0), -2147483648LL, 2147483647LL)), 4);
            break;
        case WavEncoding::float32: {
            std::uint32_t bits;
            std::memcpy(&bits, &x, 4);
            putLe(out, bits, 4);
            break;
        }
        case WavEncoding::float64: {
            const double d = x;
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            putLe(out, bits, 8);
            break;
        }
    }
}

// The first channel sets the frame count, so every other channel must be at least as long. No
// channels at all give an empty data chunk.
inline Bytes makeWav(const Channels& channels, const WavSpec& spec)
{
    const auto numChannels = static_cast<std::uint16_t>(channels.size());
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    const int bytesPerSample = bitsOf(spec.encoding) / 8;
    // Block alignment includes the padding. For example, stereo 24-bit with extraBlockAlign 2
    // gives 3 × 2 + 2 = 8 bytes per frame, and the byte rate is the sample rate times that.
    const auto blockAlign = static_cast<std::uint16_t>(bytesPerSample * numChannels + spec.extraBlockAlign);
    const std::uint16_t code = isFloat(spec.encoding) ? 3 : 1;

    Bytes fmt;
    // The extensible form puts 0xFFFE in the format field and moves the real code (1 for integer,
    // 3 for float) into the sub-format after the 22-byte extension.
    putLe(fmt, spec.extensible ? 0xFFFE : code, 2);
    putLe(fmt, numChannels, 2);
    putLe(fmt, spec.sampleRate, 4);
    putLe(fmt, std::uint64_t {spec.sampleRate} * blockAlign, 4);
    putLe(fmt, blockAlign, 2);
    putLe(fmt, static_cast<std::uint64_t>(bitsOf(spec.encoding)), 2);
    if (spec.extensible) {
        putLe(fmt, 22, 2);
        putLe(fmt, static_cast<std::uint64_t>(bitsOf(spec.encoding)), 2);  // valid bits
        putLe(fmt, numChannels == 1 ? 4 : 3, 4);                          // speaker mask
        putLe(fmt, code, 2);
        const std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), guidTail, guidTail + 14);
    }
    // Samples are interleaved frame by frame, and each frame is followed by its zero padding
    // bytes.
    Bytes data;
    for (std::size_t i = 0; i < frames; ++i) {
        for (const auto& channel : channels)
            putSample(data, channel[i], spec.encoding);
        for (int k = 0; k < spec.extraBlockAlign; ++k)
            data.push_back(0);
    }

    Bytes body;
    // The size field holds the content's own length. An odd-sized chunk then gets one pad byte so
    // the next chunk starts at an even offset, so the 3-byte "junk" chunk takes 8 + 3 + 1 = 12
    // bytes.
    auto chunk = [&body](const char* tag, const Bytes& content) {
        putTag(body, tag);
        putLe(body, content.size(), 4);
        body.insert(body.end(), content.begin(), content.end());
        if (content.size() & 1)
            body.push_back(0);
    };
    if (spec.oddChunkFirst)
        chunk("junk", Bytes {1, 2, 3});
    if (spec.dataBeforeFormat)
        chunk("data", data);
    chunk("fmt ", fmt);
    if (spec.listChunkBetween)
        chunk("LIST", Bytes {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 5, 0, 0, 0, 'k', 'v', 'x', '!', 0, 0});
    if (! spec.dataBeforeFormat)
        chunk("data", data);

    Bytes file;
    putTag(file, "RIFF");
    // The RIFF size counts "WAVE" and every chunk after it, but not the 8 bytes of "RIFF" and the
    // size field itself.
    putLe(file, 4 + body.size(), 4);
    putTag(file, "WAVE");
    file.insert(file.end(), body.begin(), body.end());
    // Truncation comes last, so the headers still claim the full sizes. Cutting more than the
    // file's length leaves it empty.
    file.resize(file.size() - std::min(spec.truncateBytes, file.size()));
    return file;
}

}  // namespace korvex::audio::test
