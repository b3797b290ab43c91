#pragma once

// Time-stretch and pitch-shift processor: a phase vocoder locked to spectral peaks (see
// PhaseLockedSpectrum) inside a streaming shell with fixed latencies.
//
// Geometry: frames of `block` input frames, one every `interval` output frames. The input latency is
// block / 2 and the output latency L = block - block / 2: right after a frame is made, the centre of
// its analysis window lies inputLatency() frames behind the last consumed input frame, and the centre
// of its synthesis window outputLatency() frames ahead of the next output frame. So an input frame
// that arrives now leaves inputLatency() x (output per input) + L output frames later, and when seek()
// has primed the processor with the frames before position X, the output after the next L output
// frames continues from X - inputLatency().
//
// The stretch of each call is its own ratio: process() consumes exactly inputFrames and produces
// exactly outputFrames, spreading the input evenly over the output.
//
// A frame's work (its transforms and spectral step) need not all happen where the frame is taken: its
// synthesis window is zero over its first frames, so it runs in stages over the output before the
// first frame it adds to (frameStages), and a stream's frames do not land whole on single calls.
//
// Threads: configure on the message thread (it allocates and plans the FFT); every other mutating
// call on the audio thread, where none of them allocates, locks or frees.

#include "OnsetDetector.h"
#include "PhaseLockedSpectrum.h"
#include "RealFft.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korvex::stretch {

class TimeStretchProcessor {
public:
    // The block and interval that suit a sample rate: 120 ms and 30 ms, in whole frames.
    static int blockFramesFor(double sampleRate) { return static_cast<int>(sampleRate * 0.12); }
    static int intervalFramesFor(double sampleRate) { return static_cast<int>(sampleRate * 0.03); }

    TimeStretchProcessor() = default;

    // Message thread. Allocates everything for `channels` channels; block >= 16, 1 <= interval <= block / 2.
    // Throws std::invalid_argument otherwise. Leaves the processor reset, at transposition 1.
    void configure(int channels, int block, int interval);

    int channels() const { return channelCount; }
    int blockFrames() const { return block; }
    int intervalFrames() const { return interval; }
    int inputLatency() const { return block / 2; }
    int outputLatency() const { return block - block / 2; }

    // Audio thread (or before playback). Frequency factor, 2 = an octave up; takes effect from the
    // next process call. Values outside [1/16, 16] are clamped; non-finite ones are ignored.
    void setTransposeFactor(double factor);
    void setTransposeSemitones(double semitones);
    double transposeFactor() const { return transpose; }

    // Audio thread. Forgets all buffered input and output.
    void reset();

    // Audio thread. Resets, then takes `frames` frames (one pointer per channel) that precede a new
    // position, so that after the next L output frames the output continues from that position minus
    // inputLatency(). Up to 4 x block frames are used (the last ones); fewer count as preceded by
    // silence. The priming itself runs in the next process call and takes its analysis hop from that
    // call's own counts (the warm-up: L output frames from L / stretch input frames); playbackRate
    // (input frames per output frame) is used only when that call has no input or no output.
    void seek(const float* const* input, int frames, double playbackRate);

    // Audio thread. Consumes inputFrames frames per channel and writes outputFrames frames per
    // channel. Either count may be 0. A null input reads as silence. Does nothing before configure.
    void process(const float* const* input, int inputFrames, float* const* output, int outputFrames);

    // Audio thread. process() in steps, so that its costly part can be spread over several audio
    // blocks: beginProcess takes process()'s arguments (the channels they point to must stay valid
    // and unchanged until the call has finished) and runs nothing; each continueProcess runs at most
    // `budget` stages of analysis frames (taking them from it; see frameStages) and says whether the
    // call has finished. A finished call leaves the processor exactly as process() would have. Any
    // other mutating call abandons an unfinished one.
    void beginProcess(const float* const* input, int inputFrames, float* const* output, int outputFrames);
    bool continueProcess(int& budget);

    // Audio thread. Begins now the analysis frame that the next process call would begin before its
    // first output frame, if one is due (the output is the same, that call is cheaper), and returns
    // whether it did; finishFrame runs the frame under way on by at most `budget` stages and says
    // whether none is left. runDueFrame does both at once.
    bool beginDueFrame();
    bool finishFrame(int& budget);
    bool runDueFrame();

    // Stages of the analysis frame under way (stagesPerFrame for a full one): a forward transform per
    // channel, the spectral step, an inverse transform per channel. A process call runs the stages of
    // its frames in step with the output it writes, each frame complete just before the first output
    // frame it adds to (the synthesis window's zero lead after it begins), so that no call carries a
    // whole frame of work unless it writes that much output.
    int frameStages() const { return pending.synthesise ? 2 * channelCount + 1 : channelCount + 1; }
    int stagesPerFrame() const { return 2 * channelCount + 1; }
    // Whether the next stage to run is a spectral step, the costliest of a frame's stages.
    bool nextStageIsSpectral() const { return pending.active && pending.stage == channelCount; }
    // Whether a process call writing `outputFrames` frames now would run a spectral step.
    bool runsSpectralStepWithin(int outputFrames) const;

    // Output frames until the next analysis frame: a call that writes more output than this runs one.
    int framesUntilNextFrame() const { return untilNextFrame; }

    // Upcoming output frames that no later analysis frame changes any more (the synthesis window is
    // zero over its first frames): flush() would write exactly these first. None while a seek or a
    // stepped call is pending.
    int settledOutputFrames() const;
    // Audio thread. Copies the next `frames` (at most settledOutputFrames()) output frames per channel
    // without consuming them.
    void peekOutput(float* const* output, int frames) const;

    // Audio thread. Writes the next `frames` output frames as if silence followed the input, at the
    // last stretch ratio: L of them are the continuation a player mixes, fading, under a new note.
    // (All of the sound, down to the last input frame, takes inputLatency() x (output per input)
    // frames more.)
    void flush(float* const* output, int frames);

private:
    void appendInput(const float* const* input, std::int64_t from, std::int64_t count);
    void emitOutput(float* const* output, int offset, int count);
    void beginFrame(std::int64_t inputEnd, int outputOffset, bool synthesise);
    void stepFrame();
    void beginPrimeFrame(int step);
    const float* const* callInputChannels() const { return call.inputIsSilent ? nullptr : call.input.data(); }

    int channelCount = 0;
    int block = 0;
    int interval = 0;
    int ringFrames = 0;

    RealFft fft;
    PhaseLockedSpectrum spectrum;
    OnsetDetector onsets;
    std::vector<float> analysisWindow;   // Hann over 70 % of the block, centred at outputLatency()
    std::vector<float> synthesisWindow;  // Hann divided by the overlap sum and the FFT size
    int synthesisLead = 0;               // leading frames of synthesisWindow that are exactly zero
    std::vector<Signal> frames;          // a windowed frame per channel, rotated to zero phase
    std::vector<float> windowInput;      // the block of input under the analysis window
    std::vector<Spectrum> analysisSpectra;
    std::vector<Spectrum> synthesisSpectra;

    // Audio-side state, all sized in configure.
    std::vector<std::vector<float>> inputRing;   // the last ringFrames input frames per channel
    std::int64_t inputPosition = 0;              // input frames consumed since the reset
    std::vector<std::vector<float>> outputRing;  // the next `block` output frames per channel
    int outputRead = 0;
    int untilNextFrame = 0;  // output frames before the next analysis frame
    std::int64_t lastFrameEnd = 0;
    bool hasLastFrame = false;
    bool primePending = false;
    static constexpr int primeFrames = 3;
    int primeStep = primeFrames;  // frames of the priming run so far; primeFrames when none is under way
    std::int64_t primeHop = 1;

    // The process call under way (beginProcess/continueProcess); channel pointers sized in configure.
    struct Call {
        std::vector<const float*> input;
        std::vector<float*> output;
        bool inputIsSilent = true;
        int inputFrames = 0;
        int outputFrames = 0;
        std::int64_t consumed = 0;
        int done = 0;
        bool active = false;
    };
    Call call;

    // The analysis frame under way: begun (its input windowed, its attacks found), then run on stage
    // by stage.
    struct PendingFrame {
        bool active = false;
        bool synthesise = true;
        int stage = 0;         // stages done
        int ringStart = 0;     // outputRead when it began
        int outputOffset = 0;
        int due = 0;           // output frames after its beginning that it leaves alone
        int emitted = 0;       // output frames written since its beginning
        PhaseLockedSpectrum::FrameInfo info {};
    };
    PendingFrame pending;
    double seekInputPerOutput = 1.0;
    double lastInputPerOutput = 1.0;
    float transpose = 1.0f;
    static constexpr int maxAttacks = 16;  // more than a 120 ms window can hold at 10 ms apart
    std::array<float, maxAttacks> attackOffsets{};
};

}  // namespace korvex::stretch
