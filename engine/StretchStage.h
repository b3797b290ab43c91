#pragma once

// What "kxsampleseqstretch" puts between its voices and its outputs: the time-stretch processor, the
// input rate with its carry, the note-start sequence (flush into the tail, reset, pre-roll, warm-up),
// the flushed tail faded out under the new note, and the tempo the stretch rate follows.
//
// The voices feed it at the rate R / T (sample tempo over block tempo, output frames per input frame):
// each sub-block of n output frames takes n / rate input frames, the fraction carried to the next one.
// The processor delays an input frame by its input latency (in input frames) plus L output frames, so
// a voice starts reading inputLatency() frames ahead of the note position, and its timeline runs L
// frames ahead of the transport.
//
// Tempo changes never bend the rate under a sounding note: the node fades out over 8 ms at the old
// rate, switches once the output is silent, and fades back in (a re-sync follows, since the voice's
// timeline no longer matches the transport at the new tempo). When the block tempo returns to the
// tempo in use before the switch, the pending change is dropped and the output fades back in at once.
//
// Threads: prepare on the message thread (it allocates everything); every other call on the audio
// thread, where nothing allocates, locks or frees.

#include "GainRamp.h"

#include <stretch/TimeStretchProcessor.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex {

class StretchStage {
public:
    // Message thread. Configures the processor for two channels at the node's sample rate and sizes
    // every scratch buffer. At rates too low for a 16-frame block the stage stays unprepared.
    void prepare(double sampleRate, int runtimeBlockSize)
    {
        using stretch::TimeStretchProcessor;
        const int block = TimeStretchProcessor::blockFramesFor(sampleRate);
        const int interval = TimeStretchProcessor::intervalFramesFor(sampleRate);
        if (block < 16 || interval < 1)
            return;
        processor.configure(2, block, interval);
        const auto preroll = static_cast<std::size_t>(block + interval);
        const auto latency = static_cast<std::size_t>(processor.outputLatency());
        inputCapacity = std::max(preroll, 100 * latency);
        warmUpCapacity = std::max(4 * static_cast<std::size_t>(std::max(runtimeBlockSize, 0)), preroll);
        inputScratch.assign(2 * inputCapacity, 0.0f);
        warmUpScratch.assign(2 * warmUpCapacity, 0.0f);
        tail.assign(2 * latency, 0.0f);
        tailFade = GainRamp(sampleRate, 0.0f, 0.0f);
    }

    // Any thread, once prepared.
    bool isPrepared() const { return processor.channels() == 2; }
    int inputLatency() const { return isPrepared() ? processor.inputLatency() : 0; }
    int outputLatency() const { return isPrepared() ? processor.outputLatency() : 0; }
    int prerollFrames() const { return processor.blockFrames() + processor.intervalFrames(); }
    std::size_t inputCapacityFrames() const { return inputCapacity; }

    // Audio thread. The transposition the message thread stored, taken once per process call.
    void takeTransposition(double semitones)
    {
        if (semitones == appliedSemitones)
            return;
        appliedSemitones = semitones;
        processor.setTransposeFactor(std::exp2(semitones / 12.0));
    }

    // Audio thread. Forgets everything buffered, the tail included.
    void reset()
    {
        processor.reset();
        tailRemaining = 0;
    }

    // Audio thread. The tempo this block follows, given the block's own tempo H; may fade the node's
    // output out (a change appears) or back in (the change is taken over, or H came back).
    double followTempo(double blockTempo, GainRamp& outputFade)
    {
        if (tempoInUse == blockTempo) {
            // H is back to the tempo in use while a change was pending: the rate never moved, so the
            // change is dropped and the output fades back in from wherever it got to.
            if (outputFade.target <= 0.5f) {
                pendingTempo = 0.0;
                outputFade.setTarget(1.0f);
            }
            return blockTempo;
        }
        if (pendingTempo == blockTempo) {
            if (outputFade.isSettled() && outputFade.target <= 0.5f) {
                tempoInUse = blockTempo;
                pendingTempo = 0.0;
                outputFade.setTarget(1.0f);
                return blockTempo;
            }
            return tempoInUse;
        }
        outputFade.setTarget(0.0f);
        pendingTempo = blockTempo;
        return tempoInUse;
    }

    // Audio thread. Input frames for n output frames at `rate` (output per input), with the carry;
    // never more than the input scratch holds.
    std::size_t inputFramesFor(std::size_t n, double rate)
    {
        const double exact = static_cast<double>(n) / rate;
        if (! (exact >= 0.0) || ! std::isfinite(exact))
            return 0;
        double whole = 0.0;
        carry += std::modf(exact, &whole);
        if (carry >= 1.0) {
            whole += 1.0;
            carry -= 1.0;
        }
        return static_cast<std::size_t>(std::min(whole, static_cast<double>(inputCapacity)));
    }

    // Audio thread. Prepares the processor for a voice that starts reading at `startFrame`:
    // flushes what it still holds into the tail (after the first render, unless keepTail is false:
    // the node's output is faded out, so the old sound has already ended), takes the pre-roll from
    // fillPreroll(channels, p) (the p source frames before the start, through the voice's gain), and
    // runs the warm-up on renderVoices(channels, w, L) whose output is thrown away. Afterwards the
    // processor's next output continues from the note position.
    template <typename FillPreroll, typename RenderVoices>
    void startNote(std::uint64_t startFrame, double rate, bool keepTail, FillPreroll&& fillPreroll, RenderVoices&& renderVoices)
    {
        const int latency = processor.outputLatency();
        if (renderedBefore && keepTail) {
            float* into[2] = {tail.data(), tail.data() + latency};
            processor.flush(into, latency);
            processor.reset();
            tailRemaining = latency;
            tailFade.current = 1.0f;
            tailFade.setTarget(0.0f);
        } else if (! keepTail) {
            tailRemaining = 0;
        }
        const auto preroll = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(prerollFrames()), startFrame));
        float* input[2] = {inputScratch.data(), inputScratch.data() + inputCapacity};
        fillPreroll(input, preroll);
        const float* primed[2] = {input[0], input[1]};
        processor.seek(primed, static_cast<int>(preroll), 1.0 / rate);

        const double exactWarmUp = static_cast<double>(latency) / rate;
        const std::size_t warmUp = exactWarmUp >= 0.0 ? static_cast<std::size_t>(std::min(exactWarmUp, static_cast<double>(inputCapacity))) : 0;
        std::fill_n(input[0], warmUp, 0.0f);
        std::fill_n(input[1], warmUp, 0.0f);
        renderVoices(input, warmUp, static_cast<double>(latency));
        float* discarded[2] = {warmUpScratch.data(), warmUpScratch.data() + warmUpCapacity};
        processor.process(primed, static_cast<int>(warmUp), discarded, latency);
    }

    // Audio thread. One sub-block: renderVoices(channels, m, n) adds m input frames, the processor turns
    // them into the n output frames at `output`, and the tail is mixed in under them.
    template <typename RenderVoices>
    void render(float* const* output, std::size_t n, std::size_t m, RenderVoices&& renderVoices)
    {
        float* input[2] = {inputScratch.data(), inputScratch.data() + inputCapacity};
        std::fill_n(input[0], m, 0.0f);
        std::fill_n(input[1], m, 0.0f);
        renderVoices(input, m, static_cast<double>(n));
        const float* consumed[2] = {input[0], input[1]};
        processor.process(consumed, static_cast<int>(m), output, static_cast<int>(n));
        mixTail(output, n);
        renderedBefore = true;
    }

private:
    void mixTail(float* const* output, std::size_t n)
    {
        if (tailRemaining <= 0)
            return;
        const int latency = processor.outputLatency();
        const auto k = static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(tailRemaining), n));
        const auto from = static_cast<std::size_t>(latency - tailRemaining);
        GainRamp fade = tailFade;
        for (std::size_t c = 0; c < 2; ++c) {
            fade = tailFade;
            const float* source = tail.data() + c * static_cast<std::size_t>(latency) + from;
            for (std::size_t j = 0; j < k; ++j)
                output[c][j] += source[j] * fade.next();
        }
        tailFade = fade;
        tailRemaining -= static_cast<int>(k);
        if (tailFade.isSilent())
            tailRemaining = 0;  // the rest would only add zeros
    }

    // Sized in prepare; audio thread only afterwards.
    stretch::TimeStretchProcessor processor;
    std::vector<float> inputScratch;   // planar: left, then right at inputCapacity
    std::vector<float> warmUpScratch;  // planar: the warm-up's output, thrown away
    std::vector<float> tail;           // planar: the L frames flushed at the last note start
    std::size_t inputCapacity = 0;     // frames per channel
    std::size_t warmUpCapacity = 0;

    // Audio thread only.
    bool renderedBefore = false;
    double carry = 0.0;        // fractional input frame carried between sub-blocks
    int tailRemaining = 0;     // tail frames still to be mixed
    GainRamp tailFade;
    double tempoInUse = 120.0;    // block tempo the stretch rate follows
    double pendingTempo = 120.0;  // block tempo waiting to be taken over
    double appliedSemitones = 0.0;
};

}  // namespace korvex
