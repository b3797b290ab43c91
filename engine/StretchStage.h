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
// Note starts on a second processor. A start costs the work of several audio blocks (the seek's
// priming frames, the warm-up, the note's first frame), and loops that start together would put all
// of it into one block. So the stage holds two processors: the one playing, and a spare on which the
// node prepares a note it sees coming, a stage or two of work per block (prepareStep), while the playing
// one goes on. At the note the two change places (takeStart): the spare's state is exactly what the
// one-block start (startNote) would have left, and what the old processor still held, faded out under
// the new note, is read from its output without running it on (that part of a flush is already
// computed). A start nobody saw coming cuts the old note at its frame (cutPlaying) and is prepared
// the same way over the next blocks, the node bridging it meanwhile, until takePrepared.
//
// Threads: prepare on the message thread (it allocates everything); every other call on the audio
// thread, where nothing allocates, locks or frees.

#include "GainRamp.h"

#include <stretch/TimeStretchProcessor.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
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
        for (stretch::TimeStretchProcessor& each : processors)
            each.configure(2, block, interval);
        const auto preroll = static_cast<std::size_t>(block + interval);
        const auto latency = static_cast<std::size_t>(playing().outputLatency());
        inputCapacity = std::max(preroll, 100 * latency);
        warmUpCapacity = std::max(4 * static_cast<std::size_t>(std::max(runtimeBlockSize, 0)), preroll);
        aheadCapacity = std::max(preroll, 4 * latency);
        inputScratch.assign(2 * inputCapacity, 0.0f);
        warmUpScratch.assign(2 * warmUpCapacity, 0.0f);
        aheadScratch.assign(2 * aheadCapacity, 0.0f);
        tail.assign(2 * latency, 0.0f);
        tailFade = GainRamp(sampleRate, 0.0f, 0.0f);
        // How much of a flushed tail can be heard before its fade reaches silence.
        GainRamp fade = tailFade;
        fade.current = 1.0f;
        fade.setTarget(0.0f);
        audibleTailFrames = 0;
        while (fade.next() != 0.0f && audibleTailFrames <= static_cast<int>(latency))
            ++audibleTailFrames;
    }

    // Any thread, once prepared.
    bool isPrepared() const { return playing().channels() == 2; }
    int inputLatency() const { return isPrepared() ? playing().inputLatency() : 0; }
    int outputLatency() const { return isPrepared() ? playing().outputLatency() : 0; }
    int prerollFrames() const { return playing().blockFrames() + playing().intervalFrames(); }
    std::size_t inputCapacityFrames() const { return inputCapacity; }
    int intervalFrames() const { return playing().intervalFrames(); }
    // The block tempo the stretch rate follows now.
    double followedTempo() const { return tempoInUse; }

    // Audio thread. The transposition the message thread stored, taken once per process call.
    void takeTransposition(double semitones)
    {
        if (semitones == appliedSemitones)
            return;
        appliedSemitones = semitones;
        for (stretch::TimeStretchProcessor& each : processors)
            each.setTransposeFactor(std::exp2(semitones / 12.0));
        ahead.state = Ahead::none;  // prepared at the old transposition
    }

    // Audio thread. Forgets everything the playing processor buffered, the tail included. A note
    // being prepared is not affected: it depends on nothing the playing processor holds.
    void reset()
    {
        playing().reset();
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
    std::size_t inputFramesFor(std::size_t n, double rate) { return predictInputFrames(n, rate, carry, inputCapacity); }

    // Audio thread. Prepares the processor for a voice that starts reading at `startFrame`:
    // flushes what it still holds into the tail (after the first render, unless keepTail is false:
    // the node's output is faded out, so the old sound has already ended), takes the pre-roll from
    // fillPreroll(channels, p) (the p source frames before the start, through the voice's gain), and
    // runs the warm-up on renderVoices(channels, w, L) whose output is thrown away. Afterwards the
    // processor's next output continues from the note position.
    template <typename FillPreroll, typename RenderVoices>
    void startNote(std::uint64_t startFrame, double rate, bool keepTail, FillPreroll&& fillPreroll, RenderVoices&& renderVoices)
    {
        stretch::TimeStretchProcessor& processor = playing();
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

    // What a prepared start is for: it is taken only by a note that starts the same way.
    struct NoteStart {
        std::uint64_t startFrame = 0;    // the voice's first read position
        double rate = 1.0;               // output frames per input frame
        bool audible = true;             // whether the node's output fade was above 0 at the start
        const void* source = nullptr;    // the buffer played
        bool operator==(const NoteStart&) const = default;
    };

    // Audio thread. Starts preparing `start` on the spare processor, dropping whatever it prepared
    // before. `inBackground`: the work is spread over the blocks before the note (and must fit the
    // spare's own scratch, else false and nothing starts); otherwise it is finished at once for a
    // note that starts now, in the node's input scratch, which is free at that point.
    bool beginStart(const NoteStart& start, bool inBackground)
    {
        const std::size_t preroll = prerollFor(start.startFrame);
        const std::size_t warmUp = warmUpFor(start.rate);
        const std::size_t capacity = inBackground ? aheadCapacity : inputCapacity;
        if (inBackground && (preroll > capacity || warmUp > capacity))
            return false;
        ahead.start = start;
        ahead.scratch = inBackground ? aheadScratch.data() : inputScratch.data();
        ahead.capacity = capacity;
        ahead.state = Ahead::seek;
        return true;
    }

    // Audio thread. Forgets the start being prepared (its buffer is gone).
    void dropStart() { ahead.state = Ahead::none; }

    // Audio thread. The start being prepared, if any.
    bool isPreparing(const NoteStart& start) const { return ahead.state != Ahead::none && ahead.start == start; }
    bool isPrepared(const NoteStart& start) const { return ahead.state == Ahead::ready && ahead.start == start; }
    // Units of work (stages of analysis frames, and the seek counted as one) still to run for the
    // start being prepared.
    int remainingWork() const
    {
        switch (ahead.state) {
            case Ahead::none:
            case Ahead::ready: return 0;
            case Ahead::seek: return 1 + primingStages() + playing().stagesPerFrame();
            case Ahead::warmUp: return std::max(1, primingStages() - ahead.stagesDone) + playing().stagesPerFrame();
            case Ahead::dueFrame: return playing().stagesPerFrame();
        }
        return 0;
    }

    // Audio thread. Runs the preparation on by at most `budget` units of work (a stage of an analysis
    // frame, or the seek with its pre-roll); returns whether it is ready. fillPreroll(channels, p) and
    // renderVoice(channels, w, L) are startNote's, for the voice that will play the note: they must
    // give the same frames however the work is split.
    template <typename FillPreroll, typename RenderVoice>
    bool prepareStep(int budget, FillPreroll&& fillPreroll, RenderVoice&& renderVoice)
    {
        stretch::TimeStretchProcessor& processor = spare();
        const int latency = processor.outputLatency();
        float* input[2] = {ahead.scratch, ahead.scratch + ahead.capacity};
        const float* primed[2] = {input[0], input[1]};
        while (budget > 0 || ahead.state == Ahead::dueFrame) {
            if (ahead.state == Ahead::seek) {
                const std::size_t preroll = prerollFor(ahead.start.startFrame);
                fillPreroll(input, preroll);
                processor.seek(primed, static_cast<int>(preroll), 1.0 / ahead.start.rate);
                const std::size_t warmUp = warmUpFor(ahead.start.rate);
                std::fill_n(input[0], warmUp, 0.0f);
                std::fill_n(input[1], warmUp, 0.0f);
                renderVoice(input, warmUp, static_cast<double>(latency));
                float* discarded[2] = {warmUpScratch.data(), warmUpScratch.data() + warmUpCapacity};
                processor.beginProcess(primed, static_cast<int>(warmUp), discarded, latency);
                ahead.stagesDone = 0;
                ahead.state = Ahead::warmUp;
                --budget;
            } else if (ahead.state == Ahead::warmUp) {
                const int before = budget;
                const bool finished = processor.continueProcess(budget);
                ahead.stagesDone += before - budget;
                if (! finished)
                    return false;
                ahead.state = Ahead::dueFrame;
            } else if (ahead.state == Ahead::dueFrame) {
                // The frame the note's first output frame would begin, run now.
                processor.beginDueFrame();
                if (! processor.finishFrame(budget))
                    return false;
                ahead.state = Ahead::ready;
            } else {
                break;
            }
        }
        return ahead.state == Ahead::ready;
    }

    // Audio thread. A note starts with the spare's prepared `start` (isPrepared(start) must hold):
    // what the playing processor held becomes the tail (as startNote's flush, when the note starts
    // audibly after an earlier render), and the spare plays from here.
    void takeStart(bool keepTail)
    {
        captureTail(keepTail);
        takePrepared();
    }

    // Audio thread. A note starts before its processor is prepared: the tail is taken as takeStart
    // takes it and the playing processor forgets the old note (it is not run again before
    // takePrepared; renderTailOnly stands in for it).
    void cutPlaying(bool keepTail)
    {
        captureTail(keepTail);
        playing().reset();
    }

    // Audio thread. The spare, with the start it has prepared, becomes the playing processor; the
    // tail plays on.
    void takePrepared()
    {
        playingIndex = 1 - playingIndex;
        ahead.state = Ahead::none;
    }

    // Audio thread. A sub-block without the playing processor: n frames of the tail alone.
    void renderTailOnly(float* const* output, std::size_t n)
    {
        std::fill_n(output[0], n, 0.0f);
        std::fill_n(output[1], n, 0.0f);
        mixTail(output, n);
        renderedBefore = true;
    }

    // Whether the playing processor runs a spectral step (its costliest stage) in the next n frames,
    // and whether the preparation's next unit is as costly (a spectral step, or the seek).
    bool playingRunsSpectralStepWithin(std::size_t n) const { return playing().runsSpectralStepWithin(static_cast<int>(n)); }
    bool nextWorkIsCostly() const { return ahead.state == Ahead::seek || processors[1 - playingIndex].nextStageIsSpectral(); }

    // Units of work (see prepareStep) of a whole preparation.
    int startWork() const { return 1 + primingStages() + playing().stagesPerFrame(); }
    // The warm-up's input frames at `rate`: how far a start moves its voice.
    std::size_t warmUpFrames(double rate) const { return warmUpFor(rate); }
    // The transposition factor the processors apply.
    double transposeFactor() const { return playing().transposeFactor(); }

    // Audio thread. What inputFramesFor would answer for the n output frames after `carry`, moving it on.
    static std::size_t predictInputFrames(std::size_t n, double rate, double& carry, std::size_t capacity)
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
        return static_cast<std::size_t>(std::min(whole, static_cast<double>(capacity)));
    }
    double inputCarry() const { return carry; }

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
        playing().process(consumed, static_cast<int>(m), output, static_cast<int>(n));
        mixTail(output, n);
        renderedBefore = true;
    }

private:
    // What the playing processor still holds, into the tail, as startNote's flush does.
    void captureTail(bool keepTail)
    {
        const int latency = playing().outputLatency();
        if (renderedBefore && keepTail) {
            float* into[2] = {tail.data(), tail.data() + latency};
            // A flush would first finish the frame under way (the rest of its stages).
            int unlimited = std::numeric_limits<int>::max();
            playing().finishFrame(unlimited);
            if (audibleTailFrames <= playing().settledOutputFrames()) {
                // Everything the fade lets through is in the output already; the rest is multiplied
                // by 0, so it may as well be 0.
                playing().peekOutput(into, audibleTailFrames);
                for (float* channel : into)
                    std::fill(channel + audibleTailFrames, channel + latency, 0.0f);
            } else {
                playing().flush(into, latency);
            }
            tailRemaining = latency;
            tailFade.current = 1.0f;
            tailFade.setTarget(0.0f);
        } else if (! keepTail) {
            tailRemaining = 0;
        }
    }

    stretch::TimeStretchProcessor& playing() { return processors[playingIndex]; }
    const stretch::TimeStretchProcessor& playing() const { return processors[playingIndex]; }
    stretch::TimeStretchProcessor& spare() { return processors[1 - playingIndex]; }

    std::size_t prerollFor(std::uint64_t startFrame) const
    {
        return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(prerollFrames()), startFrame));
    }
    std::size_t warmUpFor(double rate) const
    {
        const double exact = static_cast<double>(playing().outputLatency()) / rate;
        return exact >= 0.0 ? static_cast<std::size_t>(std::min(exact, static_cast<double>(inputCapacity))) : 0;
    }
    // The stages of a seek's priming frames (the first only analyses) and of the warm-up's frames.
    int primingStages() const
    {
        const int warmUpFrames = (playing().outputLatency() - 1) / std::max(1, playing().intervalFrames());
        return playing().channels() + 1 + (2 + warmUpFrames) * playing().stagesPerFrame();
    }

    void mixTail(float* const* output, std::size_t n)
    {
        if (tailRemaining <= 0)
            return;
        const int latency = playing().outputLatency();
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
    std::array<stretch::TimeStretchProcessor, 2> processors;  // the playing one and the spare
    std::vector<float> inputScratch;   // planar: left, then right at inputCapacity
    std::vector<float> warmUpScratch;  // planar: the warm-up's output, thrown away
    std::vector<float> aheadScratch;   // planar: pre-roll, then warm-up input of a start prepared ahead
    std::vector<float> tail;           // planar: the L frames flushed at the last note start
    std::size_t inputCapacity = 0;     // frames per channel
    std::size_t warmUpCapacity = 0;
    std::size_t aheadCapacity = 0;
    int audibleTailFrames = 0;         // tail frames before its fade is silent

    // The start being prepared on the spare processor; its warm-up input lives in `scratch`.
    struct Ahead {
        enum State { none, seek, warmUp, dueFrame, ready };
        State state = none;
        NoteStart start;
        float* scratch = nullptr;
        std::size_t capacity = 0;
        int stagesDone = 0;
    };

    // Audio thread only.
    int playingIndex = 0;
    Ahead ahead;
    bool renderedBefore = false;
    double carry = 0.0;        // fractional input frame carried between sub-blocks
    int tailRemaining = 0;     // tail frames still to be mixed
    GainRamp tailFade;
    double tempoInUse = 120.0;    // block tempo the stretch rate follows
    double pendingTempo = 120.0;  // block tempo waiting to be taken over
    double appliedSemitones = 0.0;
};

}  // namespace korvex
