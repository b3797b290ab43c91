/*
 * Builds the test signals and measurements declared in the header: deterministic tones, click
 * tracks and drum hits, a driver that feeds a processor block by block at a fractional input rate,
 * and estimators of frequency, onsets, attack position and level. The noise sources use fixed
 * seeds, so each signal is identical on every run, and attackNear builds its levels on rms.
 */
#include "StretchSignals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace korvex::stretch::test {

Channels sine(double sampleRate, double frequency, int frames, int channels, float amplitude)
{
    std::vector<float> tone(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        tone[static_cast<std::size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / sampleRate));
    // Every channel is a copy of the one mono tone.
    return Channels(static_cast<std::size_t>(channels), tone);
}

Channels clickTrack(int frames, int first, int spacing, int channels)
{
    std::vector<float> track(static_cast<std::size_t>(frames), 0.0f);
    // The fixed seed keeps the bursts identical between runs, and all channels copy the one track.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int length = 144;  // 3 ms at 48 kHz
    // Each burst decays by exp(-5) over its 144 frames, to under 1 % of its start, and a burst
    // running past the end is cut there.
    for (int start = first; start < frames; start += spacing)
        for (int i = 0; i < length && start + i < frames; ++i)
            track[static_cast<std::size_t>(start + i)] = 0.8f * noise(random) * std::exp(-5.0f * static_cast<float>(i) / length);
    return Channels(static_cast<std::size_t>(channels), track);
}

Channels drumHits(double sampleRate, int frames, int first, int spacing)
{
    std::vector<float> track(static_cast<std::size_t>(frames), 0.0f);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Hits are numbered from 0, so the hit at `first` is a kick, the next a hat, and so on.
    for (int hit = 0; first + hit * spacing < frames; ++hit) {
        const int start = first + hit * spacing;
        // Kicks last 0.2 s and hats 0.05 s: 9600 and 2400 frames at 48 kHz.
        const int length = static_cast<int>(sampleRate * (hit % 2 == 0 ? 0.2 : 0.05));
        for (int i = 0; i < length && start + i < frames; ++i) {
            const double t = i / sampleRate;
            // The kick's frequency is 50 + 100 exp(-30 t), falling from 150 Hz towards 50 Hz; its
            // amplitude decays at rate 12 per second until the 0.2 s cut.
            const double v = hit % 2 == 0
                ? std::sin(2.0 * std::numbers::pi * (50.0 * t + 100.0 * (1.0 - std::exp(-t * 30.0)) / 30.0)) * std::exp(-t * 12.0)
                : 0.4 * noise(random) * std::exp(-t * 90.0);
            // Added rather than assigned, so a hit that overlaps an earlier one mixes into it.
            track[static_cast<std::size_t>(start + i)] += static_cast<float>(0.8 * v);
        }
    }
    return Channels(2, track);
}

int attackNear(const std::vector<float>& signal, double sampleRate, int expected)
{
    // At 48 kHz a block is 48 frames and reach 1440, so the search covers 60 blocks, 2880 frames.
    const int block = static_cast<int>(sampleRate / 1000.0);
    const int reach = 30 * block;
    std::vector<double> levels;
    for (int at = expected - reach; at < expected + reach; at += block)
        levels.push_back(rms(signal, std::max(at, 0), std::clamp(at + block, 0, static_cast<int>(signal.size()))));
    // If every block is silent the quarter of zero is met at once and the first block, expected -
    // reach, is returned.
    const double loudest = *std::max_element(levels.begin(), levels.end());
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i] >= 0.25 * loudest)
            return expected - reach + static_cast<int>(i) * block;
    return expected + reach;
}

Channels stretch(TimeStretchProcessor& processor, const Channels& input, double inputPerOutput, int outputFrames, int blockFrames)
{
    const auto channels = input.size();
    const auto inputLength = static_cast<std::int64_t>(input[0].size());
    Channels output(channels, std::vector<float>(static_cast<std::size_t>(outputFrames), 0.0f));
    std::vector<std::vector<float>> scratch(channels);
    std::vector<const float*> in(channels);
    std::vector<float*> out(channels);
    std::int64_t read = 0;
    double carry = 0.0;
    // The carry keeps the fractional input: 512 output frames at 0.8 want 409.6, so 409 are read
    // and 0.6 carries, making the next block want 410.2 and read 410.
    for (int done = 0; done < outputFrames;) {
        const int n = std::min(blockFrames, outputFrames - done);
        const double wanted = n * inputPerOutput + carry;
        const auto m = static_cast<int>(std::floor(wanted));
        carry = wanted - m;
        for (std::size_t c = 0; c < channels; ++c) {
            // Copying into scratch makes frames past the input's end read as zero.
            scratch[c].assign(static_cast<std::size_t>(m), 0.0f);
            for (int i = 0; i < m; ++i)
                if (read + i < inputLength)
                    scratch[c][static_cast<std::size_t>(i)] = input[c][static_cast<std::size_t>(read + i)];
            in[c] = scratch[c].data();
            out[c] = output[c].data() + done;
        }
        processor.process(in.data(), m, out.data(), n);
        read += m;
        done += n;
    }
    return output;
}

double measureFrequency(const std::vector<float>& signal, double sampleRate, int from, int to)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (int i = std::max(from, 1); i < to; ++i) {
        const float a = signal[static_cast<std::size_t>(i - 1)];
        const float b = signal[static_cast<std::size_t>(i)];
        // Only rising crossings count, one per period, placed by linear interpolation: a = -0.2
        // and b = 0.2 at i = 10 give 9 + 0.5 = 9.5.
        if (a < 0.0f && b >= 0.0f) {
            const double at = i - 1 + a / (a - b);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // N crossings span N - 1 periods: 11 crossings spread over 480 frames at 48 kHz give 10 x
    // 48000 / 480 = 1000 Hz.
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

std::vector<int> findOnsets(const std::vector<float>& signal, float threshold, int quietFrames)
{
    float loudest = 0.0f;
    for (const float v : signal)
        loudest = std::max(loudest, std::abs(v));
    const float level = threshold * loudest;
    std::vector<int> onsets;
    // Starting at quietFrames lets a loud first sample count as an onset.
    int quiet = quietFrames;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        if (std::abs(signal[i]) >= level) {
            if (quiet >= quietFrames)
                onsets.push_back(static_cast<int>(i));
            // Any loud sample restarts the quiet run, so a burst's later peaks do not count again
            // until quietFrames quiet frames have passed.
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

double rms(const std::vector<float>& signal, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double>(signal[static_cast<std::size_t>(i)]) * signal[static_cast<std::size_t>(i)];
    // An empty or reversed range gives 0 rather than a division by zero or by a negative count.
    return to > from ? std::sqrt(sum / (to - from)) : 0.0;
}

}  // namespace korvex::stretch::test
