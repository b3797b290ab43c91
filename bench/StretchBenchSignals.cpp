#include "StretchBenchSignals.h"

#include "stretch/RealFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace korvex::stretch::bench {

namespace {

constexpr double pi = std::numbers::pi;

// Two-pole resonator, for the formants.
struct Resonator {
    Resonator(double frequency, double bandwidth, double sampleRate)
    {
        const double r = std::exp(-pi * bandwidth / sampleRate);
        a1 = 2.0 * r * std::cos(2.0 * pi * frequency / sampleRate);
        a2 = -r * r;
        gain = 1.0 - r;
    }
    double run(double x)
    {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
    double a1, a2, gain, y1 = 0.0, y2 = 0.0;
};

std::vector<float> normalised(std::vector<double> x, double peak)
{
    double loudest = 1e-12;
    for (const double v : x)
        loudest = std::max(loudest, std::abs(v));
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<float>(x[i] / loudest * peak);
    return out;
}

struct Peak {
    double frequency;
    float power;
};

// Dominant frequency of `size` frames from `from`: Hann-windowed, zero-padded to the FFT's size (four
// times `size` or more), then a parabola through the log powers around the loudest bin. Without the padding
// the parabola is off by up to a few hundredths of a bin, which reads as cents of error on a perfect
// transposition (its partials land elsewhere between bins than the input's did).
Peak dominant(const std::vector<float>& x, int from, int size, double sampleRate, RealFft& fft, Signal& frame, Spectrum& spectrum)
{
    const int padded = fft.size();
    for (int i = 0; i < padded; ++i) {
        const int at = from + i;
        const auto w = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * i / size));
        frame[static_cast<std::size_t>(i)] = i < size && at >= 0 && at < static_cast<int>(x.size()) ? x[static_cast<std::size_t>(at)] * w : 0.0f;
    }
    fft.forward(frame, spectrum);
    int best = 1;
    for (int k = 2; k < padded / 2; ++k)
        if (std::norm(spectrum[static_cast<std::size_t>(k)]) > std::norm(spectrum[static_cast<std::size_t>(best)]))
            best = k;
    const auto p = [&](int k) { return std::log(static_cast<double>(std::norm(spectrum[static_cast<std::size_t>(k)])) + 1e-30); };
    const double a = p(best - 1), b = p(best), c = p(best + 1);
    const double d = a - 2 * b + c < 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return { (best + d) * sampleRate / padded, std::norm(spectrum[static_cast<std::size_t>(best)]) };
}

}  // namespace

std::vector<TestSignal> makeSignals(double sr, int frames)
{
    std::vector<TestSignal> signals;
    const auto n = static_cast<std::size_t>(frames);

    {  // Logarithmic sine sweep over two octaves, 220 Hz to 880 Hz: slow enough that a few
       // milliseconds of alignment do not read as pitch error.
        std::vector<double> x(n);
        double phase = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double f = 220.0 * std::pow(4.0, static_cast<double>(i) / frames);
            phase += 2.0 * pi * f / sr;
            x[i] = std::sin(phase);
        }
        signals.push_back({ "sine sweep", Channels(2, normalised(x, 0.5)), true, {} });
    }
    {  // Speech-like: a glottal pulse train with vibrato through vowel formants, syllables at 4 Hz.
        const double vowels[4][2] = { { 730, 1090 }, { 270, 2290 }, { 530, 1840 }, { 300, 870 } };
        std::vector<double> x(n);
        double phase = 0.0;
        for (int v = 0; v < 4; ++v) {
            Resonator f1(vowels[v][0], 80, sr), f2(vowels[v][1], 100, sr), f3(2500, 120, sr);
            const int begin = frames * v / 4, end = frames * (v + 1) / 4;
            for (int i = begin; i < end; ++i) {
                const double f0 = 115.0 * (1.0 + 0.02 * std::sin(2.0 * pi * 5.0 * i / sr));
                phase += f0 / sr;
                double pulse = 0.0;
                if (phase >= 1.0) {
                    phase -= 1.0;
                    pulse = 1.0;
                }
                const double syllable = 0.55 - 0.45 * std::cos(2.0 * pi * 4.0 * i / sr);
                x[static_cast<std::size_t>(i)] = syllable * (f1.run(pulse) + 0.6 * f2.run(pulse) + 0.3 * f3.run(pulse));
            }
        }
        signals.push_back({ "speech-like formants", Channels(2, normalised(x, 0.5)), true, {} });
    }
    {  // Drum loop at 120 BPM: kick on 1 and 3, snare on 2 and 4, closed hats on eighths.
        std::vector<double> x(n, 0.0);
        std::mt19937 random(11);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        const int eighth = static_cast<int>(sr * 0.25);
        std::vector<int> onsets;
        for (int hit = 0; hit * eighth < frames; ++hit) {
            const int at = hit * eighth;
            onsets.push_back(at);
            const int beat = hit / 2;
            const bool onBeat = hit % 2 == 0;
            for (int i = 0; i < static_cast<int>(sr * 0.2) && at + i < frames; ++i) {
                const double t = i / sr;
                double v = 0.3 * noise(random) * std::exp(-t * 90.0);  // hat
                if (onBeat && beat % 2 == 0)                           // kick
                    v += std::sin(2.0 * pi * (50.0 * t + 100.0 * (1.0 - std::exp(-t * 30.0)) / 30.0)) * std::exp(-t * 12.0);
                if (onBeat && beat % 2 == 1)                           // snare
                    v += (0.6 * noise(random) + 0.5 * std::sin(2.0 * pi * 190.0 * t)) * std::exp(-t * 25.0);
                x[static_cast<std::size_t>(at + i)] += v;
            }
        }
        signals.push_back({ "drum loop", Channels(2, normalised(x, 0.7)), false, onsets });
    }
    {  // C major chord, five harmonics per note, the root loudest (so the dominant peak is one
       // partial), the right channel slightly detuned.
        Channels chord(2, std::vector<float>(n));
        for (int c = 0; c < 2; ++c) {
            std::vector<double> x(n, 0.0);
            const double notes[3][2] = { { 261.63, 1.0 }, { 329.63, 0.6 }, { 392.0, 0.4 } };
            for (const auto& note : notes)
                for (int h = 1; h <= 5; ++h)
                    for (std::size_t i = 0; i < n; ++i)
                        x[i] += note[1] * std::sin(2.0 * pi * note[0] * h * (1.0 + 0.001 * c) * static_cast<double>(i) / sr + h) / h;
            chord[static_cast<std::size_t>(c)] = normalised(x, 0.5);
        }
        signals.push_back({ "chord", chord, true, {} });
    }
    return signals;
}

double pitchErrorCents(const std::vector<float>& input, const std::vector<float>& output, double stretch, double transpose, double sr)
{
    // 4096-frame output windows. The input window spans what the output window was made from
    // (size / stretch frames, centred where the output window's centre came from), so a vibrato or a
    // glide is averaged over the same stretch of the sound on both sides. A perfect stretch or shift of
    // a glide, a 5 Hz vibrato or the chord then reads below 0.1 cents, except the chord an octave down
    // (about 2.4 cents: its partials 34 Hz apart are within one main lobe of each other).
    const int size = 4096;
    const int inputSize = static_cast<int>(std::lround(size / stretch));
    RealFft fft;
    fft.prepare(4 * std::max(size, inputSize));
    Signal frame(static_cast<std::size_t>(fft.size()));
    Spectrum spectrum(static_cast<std::size_t>(fft.bins()));
    std::vector<double> errors;
    const auto skip = static_cast<int>(0.25 * sr);
    float loudest = 0.0f;
    for (int at = 0; at + inputSize < static_cast<int>(input.size()); at += inputSize / 2)
        loudest = std::max(loudest, dominant(input, at, inputSize, sr, fft, frame, spectrum).power);
    for (int at = skip; at + size + skip < static_cast<int>(output.size()); at += size / 4) {
        const auto source = static_cast<int>(std::lround((at + size / 2) / stretch)) - inputSize / 2;
        if (source < 0)
            continue;
        if (source + inputSize >= static_cast<int>(input.size()))
            break;
        const Peak in = dominant(input, source, inputSize, sr, fft, frame, spectrum);
        if (in.power < loudest * 1e-3f)
            continue;
        const Peak out = dominant(output, at, size, sr, fft, frame, spectrum);
        errors.push_back(std::abs(1200.0 * std::log2(out.frequency / (transpose * in.frequency))));
    }
    if (errors.empty())
        return 0.0;
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
    return errors[errors.size() / 2];
}

double onsetErrorMs(const std::vector<float>& output, const std::vector<double>& expected, double sr, int& missed)
{
    // Attacks: the 1 ms energy envelope jumping 8 dB above its last 20 ms.
    const int hop = static_cast<int>(sr / 1000.0);
    std::vector<double> energy;
    for (std::size_t at = 0; at + static_cast<std::size_t>(hop) <= output.size(); at += static_cast<std::size_t>(hop)) {
        double e = 0.0;
        for (int i = 0; i < hop; ++i)
            e += static_cast<double>(output[at + static_cast<std::size_t>(i)]) * output[at + static_cast<std::size_t>(i)];
        energy.push_back(e / hop + 1e-10);
    }
    // Only jumps to within 30 dB of the loudest millisecond count: a stretcher's faint pre-echo in
    // digital silence is not an attack anyone hears.
    const double gate = *std::max_element(energy.begin(), energy.end()) * 1.0e-3;
    std::vector<double> detected;
    for (std::size_t i = 20; i < energy.size(); ++i) {
        double before = 0.0;
        for (std::size_t j = i - 20; j < i; ++j)
            before += energy[j];
        before /= 20.0;
        if (energy[i] > 6.3 * before && energy[i] > gate && (detected.empty() || i * hop - detected.back() > 0.06 * sr))
            detected.push_back(static_cast<double>(i * hop));
    }
    std::vector<double> differences;
    missed = 0;
    for (const double e : expected) {
        if (e >= static_cast<double>(output.size()) - 0.05 * sr)
            continue;
        double best = 1e30;
        for (const double d : detected)
            if (std::abs(d - e) < std::abs(best))
                best = d - e;
        if (std::abs(best) > 0.05 * sr)
            ++missed;
        else
            differences.push_back(best);
    }
    if (differences.empty())
        return 0.0;
    auto sorted = differences;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double offset = sorted[sorted.size() / 2];
    double sum = 0.0;
    for (const double d : differences)
        sum += std::abs(d - offset);
    return sum / static_cast<double>(differences.size()) / sr * 1000.0;
}

double spectralDistanceDb(const std::vector<float>& a, const std::vector<float>& b, double sr)
{
    const int size = 2048, hop = 512;
    // Best alignment on 4 ms energy envelopes, then exact to the frame around it.
    const auto envelope = [&](const std::vector<float>& x, int step) {
        std::vector<double> e;
        for (std::size_t at = 0; at + static_cast<std::size_t>(step) <= x.size(); at += static_cast<std::size_t>(step)) {
            double s = 0.0;
            for (int i = 0; i < step; ++i)
                s += std::abs(x[at + static_cast<std::size_t>(i)]);
            e.push_back(s);
        }
        return e;
    };
    const auto correlate = [](const std::vector<float>& x, const std::vector<float>& y, int shift, int step) {
        double s = 0.0;
        for (std::size_t i = 0; i < x.size(); i += static_cast<std::size_t>(step)) {
            const long j = static_cast<long>(i) + shift;
            if (j >= 0 && j < static_cast<long>(y.size()))
                s += static_cast<double>(x[i]) * y[static_cast<std::size_t>(j)];
        }
        return s;
    };
    const int range = static_cast<int>(0.05 * sr);
    const auto ea = envelope(a, 192), eb = envelope(b, 192);
    int best = 0;
    double bestScore = -1e30;
    for (int shift = -range / 192; shift <= range / 192; ++shift) {
        double s = 0.0;
        for (std::size_t i = 0; i < ea.size(); ++i) {
            const long j = static_cast<long>(i) + shift;
            if (j >= 0 && j < static_cast<long>(eb.size()))
                s += ea[i] * eb[static_cast<std::size_t>(j)];
        }
        if (s > bestScore) {
            bestScore = s;
            best = shift * 192;
        }
    }
    int fine = best;
    bestScore = -1e30;
    for (int shift = best - 192; shift <= best + 192; ++shift) {
        const double s = correlate(a, b, shift, 7);
        if (s > bestScore) {
            bestScore = s;
            fine = shift;
        }
    }

    RealFft fft;
    fft.prepare(size);
    Signal frame(static_cast<std::size_t>(size));
    Spectrum sa(static_cast<std::size_t>(size / 2 + 1)), sb(static_cast<std::size_t>(size / 2 + 1));
    const auto analyse = [&](const std::vector<float>& x, long from, Spectrum& s) {
        for (int i = 0; i < size; ++i) {
            const long at = from + i;
            const float w = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * i / size));
            frame[static_cast<std::size_t>(i)] = at >= 0 && at < static_cast<long>(x.size()) ? x[static_cast<std::size_t>(at)] * w : 0.0f;
        }
        fft.forward(frame, s);
    };
    const int maxBin = static_cast<int>(16000.0 / sr * size);
    double sum = 0.0;
    long count = 0;
    const auto skip = static_cast<long>(0.25 * sr);
    for (long at = skip; at + size + skip < static_cast<long>(a.size()); at += hop) {
        analyse(a, at, sa);
        analyse(b, at + fine, sb);
        double energy = 0.0;
        for (int k = 1; k < maxBin; ++k)
            energy += std::norm(sa[static_cast<std::size_t>(k)]);
        if (energy < 1e-6)
            continue;
        // Bins more than 60 dB below the frame's mean bin power are floored there in both.
        const double floor = energy / maxBin * 1e-6;
        double frameSum = 0.0;
        for (int k = 1; k < maxBin; ++k) {
            const double pa = 10.0 * std::log10(std::max<double>(std::norm(sa[static_cast<std::size_t>(k)]), floor));
            const double pb = 10.0 * std::log10(std::max<double>(std::norm(sb[static_cast<std::size_t>(k)]), floor));
            frameSum += (pa - pb) * (pa - pb);
        }
        sum += frameSum / (maxBin - 1);
        ++count;
    }
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

}  // namespace korvex::stretch::bench
