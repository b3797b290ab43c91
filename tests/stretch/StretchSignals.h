#pragma once

// Test signals, a driver that streams a signal through the processor in blocks, and the measurements
// the tests and the benchmark check the results with.

#include "stretch/TimeStretchProcessor.h"

#include <cstdint>
#include <vector>

namespace korvex::stretch::test {

using Channels = std::vector<std::vector<float>>;

// A sine of `frequency` Hz at `amplitude`, `frames` long, the same in every channel.
Channels sine(double sampleRate, double frequency, int frames, int channels = 2, float amplitude = 0.5f);

// Clicks: 3 ms decaying noise bursts (fixed seed) starting every `spacing` frames from frame `first`.
Channels clickTrack(int frames, int first, int spacing, int channels = 2);

// Drum-like hits every `spacing` frames from `first`: a 200 ms kick (a falling sine that decays and is
// then cut off hard) on even hits, a short noise hat on odd ones.
Channels drumHits(double sampleRate, int frames, int first, int spacing);

// Streams `input` through `processor` in output blocks of `blockFrames`, consuming `inputPerOutput`
// input frames per output frame with a fractional carry (as a sequencer feeding it would), until
// `outputFrames` frames are out. Input past the end reads as silence.
Channels stretch(TimeStretchProcessor& processor, const Channels& input, double inputPerOutput, int outputFrames, int blockFrames = 512);

// Frequency of a steady tone between frames [from, to), from its interpolated zero crossings.
double measureFrequency(const std::vector<float>& signal, double sampleRate, int from, int to);

// Frames where the envelope first rises above `threshold` x the loudest sample after at least
// `quietFrames` frames below it.
std::vector<int> findOnsets(const std::vector<float>& signal, float threshold, int quietFrames);

// Where the hit expected at `expected` starts: the first 1 ms block within +-30 ms of it whose level
// reaches a quarter of the loudest block there.
int attackNear(const std::vector<float>& signal, double sampleRate, int expected);

// Root-mean-square of frames [from, to).
double rms(const std::vector<float>& signal, int from, int to);

}  // namespace korvex::stretch::test
