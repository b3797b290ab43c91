#pragma once

// The benchmark's fixed signals (48 kHz, stereo, deterministic) and the measurements it reports.

#include <vector>

namespace korvex::stretch::bench {

using Channels = std::vector<std::vector<float>>;

struct TestSignal {
    const char* name;
    Channels audio;
    bool tonal;                 // pitch error is measured on it
    std::vector<int> onsets;    // frames of its attacks (drums only)
};

std::vector<TestSignal> makeSignals(double sampleRate, int frames);

// Median absolute pitch error in cents: the dominant frequency of each output window against
// `transpose` x the input's over the span that window was made from (output time / stretch).
double pitchErrorCents(const std::vector<float>& input, const std::vector<float>& output, double stretch, double transpose, double sampleRate);

// Mean absolute onset deviation in ms from `expected` once the median offset (a fixed latency) is
// taken out; `missed` counts expected onsets with no detected onset within 50 ms.
double onsetErrorMs(const std::vector<float>& output, const std::vector<double>& expected, double sampleRate, int& missed);

// Log-spectral distance in dB between two outputs of the same job, after finding the best alignment
// within +-50 ms (the engines' latencies differ by a few frames after trimming).
double spectralDistanceDb(const std::vector<float>& a, const std::vector<float>& b, double sampleRate);

}  // namespace korvex::stretch::bench
