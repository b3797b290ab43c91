#pragma once

// The frame-by-frame heart of the time-stretch processor: turns the analysis spectra of one frame
// (all channels, zero-phase windowed) into the synthesis spectra of the stretched, transposed output.
//
// The spectrum is cut into regions, one around each peak of the channels' summed power, bounded by
// the quietest bin between two peaks. Each region is moved as a whole: every bin of every channel is
// rotated by the region's phase change (so a partial keeps its lobe shape and the channels keep their
// phase relations, hence the stereo image), shifted to the transposed frequency, and given a linear
// phase ramp that moves energy found tau frames off the frame centre to stretch x tau, so that an
// onset lands where the stretched timeline wants it in every frame that sees it. A region whose energy
// rises and lies after an attack detected in the input is anchored at the latest such attack rather
// than at its energy centroid, which a decay would pull late, and takes its phases straight from the
// analysis: all of an attack's regions then agree exactly, and the attack stays one sharp event.
//
// A region's new phase comes either from its own history (the phase its peak bin had in the previous
// output frame plus the transposed instantaneous frequency times the synthesis hop) or from its neighbour in frequency
// (the analysis phase difference plus the stretch correction of their group delays). Which one wins
// is decided by strength, strongest first: the previous frame's power at the region against the
// power of the valley shared with an already placed neighbour. Sustained partials therefore keep
// their horizontal phase coherence, while an onset, whose valleys are loud where the previous frame
// was quiet, keeps its vertical coherence and stays a sharp attack rather than a smear.
//
// Threads: configure on the message thread; everything else on the audio thread, without locks or
// allocation.

#include "RealFft.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace korvex::stretch {

class PhaseLockedSpectrum {
public:
    // Message thread. Allocates all per-frame state for `channels` spectra of an fftSize-point FFT.
    void configure(int channels, int fftSize);

    // Audio thread. Forgets the previous frame: the next frame keeps its analysis phases.
    void reset();

    // What one frame is made of, besides its spectra.
    struct FrameInfo {
        int analysisHop;     // input frames since the previous frame (0 when unknown or frozen)
        int synthesisHop;    // output frames between frames
        float transpose;     // frequency factor (> 0)
        const float* attacks;  // attack positions relative to the frame centre, input frames, ascending
        int attackCount;
    };

    // Audio thread. Reads analysis[c] (bins() values per channel) and writes synthesis[c]; a null
    // synthesis only keeps the spectra for the next frame's phase advances (priming). Keeps the
    // analysis arrays by swapping them with its own: afterwards analysis[c] holds stale values.
    void process(Spectrum* analysis, Spectrum* synthesis, const FrameInfo& info);

    int bins() const { return binCount; }

private:
    struct Region {
        int peak = 0;          // bin of the peak
        int start = 0;         // first bin of the region; it ends where the next region starts
        int reference = 0;     // channel whose phase the region follows (the louder at the peak)
        int previousPeak = 0;  // the previous frame's peak this one continues (its own bin if none near)
        float offset = 0;      // the peak's offset from its bin, from the parabola, in bins
        float inputPhase = 0;  // analysis phase at the peak
        float binPosition = 0; // measured frequency of the peak, in input bins
        float omega = 0;       // measured frequency, radians per input frame (phase advance unwrapped)
        float outputFreq = 0;  // transposed frequency, radians per frame
        float delayIn = 0;     // group delay of the region's energy in the analysis frame, frames
        float delayOut = 0;    // where that energy belongs in the synthesis frame, frames
        float outputPhase = 0; // synthesis phase at the peak
        float gain = 1;        // below 1 for energy this frame cannot move far enough
        int outputBin = -1;    // nearest output bin of the transposed peak, -1 beyond the spectrum
        bool attack = false;   // anchored at this frame's attack rather than its energy centroid
        bool placed = false;
    };
    struct Edge {
        float strength;  // power that carries the phase along this edge
        std::int32_t to;
        std::int32_t from;  // region placing it, or -1 for the region's own history
        bool operator<(const Edge& other) const { return strength < other.strength; }
    };

    void findRegions(const Spectrum* analysis);
    void measureRegions(const Spectrum* analysis, const FrameInfo& info);
    void assignPhases(int analysisHop, int synthesisHop, float transpose);
    void placeAlongFrequency(int from, int to, float transpose);
    void pushEdge(Edge edge);
    void render(const Spectrum* analysis, Spectrum* synthesis, float transpose);
    void remember(Spectrum* analysis);

    int channelCount = 0;
    int fftSize = 0;
    int binCount = 0;

    std::vector<float> power;            // summed power of the current frame, per bin
    std::vector<Region> regions;         // capacity fixed in configure
    int regionCount = 0;
    std::vector<Edge> heap;              // capacity fixed in configure
    std::size_t heapSize = 0;

    std::vector<Spectrum> previous;      // the previous analysis spectra, per channel
    std::vector<float> previousRotation; // phase added to each input bin's content in the previous frame
    std::vector<std::int32_t> previousPeakOf; // peak bin of the region that held each input bin then
    std::vector<std::int32_t> nextPeakOf;
    std::vector<float> previousOffsetOf;  // that peak's measured offset from its bin, in bins
    std::vector<float> nextOffsetOf;
    std::vector<float> previousPower;    // output power of each output bin
    std::vector<float> nextRotation;
    std::vector<float> nextPower;
    bool hasPrevious = false;
    float currentMax = 0;
};

}  // namespace korvex::stretch
