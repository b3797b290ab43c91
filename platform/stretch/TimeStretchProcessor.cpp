#include "TimeStretchProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace korvex::stretch {

void TimeStretchProcessor::configure(int channels, int blockFrames, int intervalFrames)
{
    if (channels < 1 || blockFrames < 16 || intervalFrames < 1 || intervalFrames > blockFrames / 2)
        throw std::invalid_argument("time-stretch geometry out of range");
    channelCount = channels;
    block = blockFrames;
    interval = intervalFrames;
    // Priming after a seek reads two analysis hops of up to one block each behind a full window.
    ringFrames = 4 * block;

    fft.prepare(block);
    spectrum.configure(channels, block);

    const auto n = static_cast<std::size_t>(block);
    const int centre = outputLatency();
    // The window spans 70 % of the frame, zero-padded to the rest: over the full frame a gliding
    // partial (vibrato, a sweep) moves across so many bins that frames which overlap disagree about
    // it and its pitch wavers; 70 % still resolves partials 30 Hz apart at 48 kHz.
    const int span = std::max(8, static_cast<int>(std::lround(block * 0.7)));
    analysisWindow.assign(n, 0.0f);
    for (int i = 0; i < block; ++i)
        if (2 * std::abs(i - centre) < span)
            analysisWindow[static_cast<std::size_t>(i)] = static_cast<float>(
                0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * (i - centre) / span));
    // Frames overlap at a fixed output hop, so dividing by the summed squared windows of every
    // frame that covers a sample makes an unmodified signal come out unchanged.
    std::vector<double> overlap(static_cast<std::size_t>(interval), 0.0);
    for (int i = 0; i < block; ++i)
        overlap[static_cast<std::size_t>(i % interval)] += static_cast<double>(analysisWindow[static_cast<std::size_t>(i)]) * analysisWindow[static_cast<std::size_t>(i)];
    synthesisWindow.assign(n, 0.0f);
    for (int i = 0; i < block; ++i) {
        const double sum = overlap[static_cast<std::size_t>(i % interval)];
        synthesisWindow[static_cast<std::size_t>(i)] = sum > 0.0 ? static_cast<float>(analysisWindow[static_cast<std::size_t>(i)] / (sum * block)) : 0.0f;
    }
    synthesisLead = 0;
    while (synthesisLead < block && synthesisWindow[static_cast<std::size_t>(synthesisLead)] == 0.0f)
        ++synthesisLead;

    frames.clear();
    for (int c = 0; c < channels; ++c)
        frames.emplace_back(n);
    windowInput.assign(n, 0.0f);
    analysisSpectra.clear();
    synthesisSpectra.clear();
    inputRing.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(ringFrames), 0.0f));
    outputRing.assign(static_cast<std::size_t>(channels), std::vector<float>(n, 0.0f));
    for (int c = 0; c < channels; ++c) {
        analysisSpectra.emplace_back(static_cast<std::size_t>(fft.bins()));
        synthesisSpectra.emplace_back(static_cast<std::size_t>(fft.bins()));
    }
    call.input.assign(static_cast<std::size_t>(channels), nullptr);
    call.output.assign(static_cast<std::size_t>(channels), nullptr);
    transpose = 1.0f;
    reset();
}

void TimeStretchProcessor::setTransposeFactor(double factor)
{
    if (std::isfinite(factor) && factor > 0.0)
        transpose = static_cast<float>(std::clamp(factor, 1.0 / 16.0, 16.0));
}

void TimeStretchProcessor::setTransposeSemitones(double semitones) { setTransposeFactor(std::exp2(semitones / 12.0)); }

void TimeStretchProcessor::reset()
{
    for (auto& ring : inputRing)
        std::fill(ring.begin(), ring.end(), 0.0f);
    for (auto& ring : outputRing)
        std::fill(ring.begin(), ring.end(), 0.0f);
    inputPosition = 0;
    outputRead = 0;
    untilNextFrame = 0;
    lastFrameEnd = 0;
    hasLastFrame = false;
    primePending = false;
    primeStep = primeFrames;
    call.active = false;
    pending.active = false;
    spectrum.reset();
    onsets.reset();
}

void TimeStretchProcessor::seek(const float* const* input, int frames, double playbackRate)
{
    reset();
    if (channelCount == 0)
        return;
    frames = std::max(frames, 0);
    appendInput(input, 0, frames);
    primePending = true;
    seekInputPerOutput = std::isfinite(playbackRate) && playbackRate > 0.0 ? playbackRate : 1.0;
}

void TimeStretchProcessor::process(const float* const* input, int inputFrames, float* const* output, int outputFrames)
{
    beginProcess(input, inputFrames, output, outputFrames);
    int unlimited = std::numeric_limits<int>::max();
    continueProcess(unlimited);
}

void TimeStretchProcessor::beginProcess(const float* const* input, int inputFrames, float* const* output, int outputFrames)
{
    inputFrames = std::max(inputFrames, 0);
    outputFrames = std::max(outputFrames, 0);
    call.active = false;
    if (channelCount == 0)
        return;  // not configured: there is no channel count to write
    if (inputFrames > 0 && outputFrames > 0)
        lastInputPerOutput = static_cast<double>(inputFrames) / outputFrames;
    if (primePending) {
        // Three frames behind the seek position at the coming analysis hop: the first only to measure
        // phase advances, the other two to fill the output that the next L frames leave behind.
        primePending = false;
        const double inputPerOutput = inputFrames > 0 && outputFrames > 0 ? lastInputPerOutput : seekInputPerOutput;
        primeHop = static_cast<std::int64_t>(std::clamp(std::lround(interval * inputPerOutput), 1L, static_cast<long>(block)));
        primeStep = 0;
    }
    call.inputIsSilent = input == nullptr;
    for (std::size_t c = 0; c < call.input.size(); ++c) {
        call.input[c] = input != nullptr ? input[c] : nullptr;
        call.output[c] = output != nullptr ? output[c] : nullptr;
    }
    call.inputFrames = inputFrames;
    call.outputFrames = outputFrames;
    call.consumed = 0;
    call.done = 0;
    call.active = true;
}

bool TimeStretchProcessor::continueProcess(int& budget)
{
    if (! call.active)
        return true;
    while (primeStep < primeFrames) {
        if (! pending.active)
            beginPrimeFrame(primeStep);
        if (! finishFrame(budget))
            return false;
        if (++primeStep == primeFrames)
            untilNextFrame = interval;
    }
    const float* const* input = callInputChannels();
    if (call.outputFrames == 0) {
        appendInput(input, 0, call.inputFrames);
        call.active = false;
        return true;
    }
    // The input is spread evenly over the output, so every frame sees the input that belongs to its
    // place in the output, and the analysis hop follows the ratio of this call.
    while (call.done < call.outputFrames) {
        if (untilNextFrame == 0) {
            if (! finishFrame(budget))  // the spectra of the one before come first
                return false;
            beginFrame(inputPosition, 0, true);
            untilNextFrame = interval;
        }
        int chunk = std::min(untilNextFrame, call.outputFrames - call.done);
        if (pending.active) {
            // Output that the frame under way adds to leaves only once the frame is complete.
            if (pending.due - pending.emitted <= 0) {
                if (! finishFrame(budget))
                    return false;
            } else {
                chunk = std::min(chunk, pending.due - pending.emitted);
            }
        }
        const std::int64_t target = static_cast<std::int64_t>(call.inputFrames) * (call.done + chunk) / call.outputFrames;
        appendInput(input, call.consumed, target - call.consumed);
        call.consumed = target;
        emitOutput(call.output.data(), call.done, chunk);
        call.done += chunk;
        untilNextFrame -= chunk;
        if (pending.active)
            pending.emitted += chunk;
    }
    call.active = false;
    // The frame under way keeps pace with the output written since it began.
    if (pending.active && pending.due > 0) {
        const int stages = frameStages();
        const int wanted = std::min(stages, (stages * pending.emitted + pending.due - 1) / pending.due);
        while (pending.active && pending.stage < wanted && budget > 0) {
            stepFrame();
            --budget;
        }
    }
    return true;
}

bool TimeStretchProcessor::runsSpectralStepWithin(int outputFrames) const
{
    if (channelCount == 0 || outputFrames <= 0)
        return false;
    // How many stages of a frame that has written `emitted` frames since it began the pacing wants.
    const auto paced = [&](int emitted, int due, int stages) {
        return emitted >= due ? stages : std::min(stages, (stages * emitted + due - 1) / due);
    };
    if (pending.active)
        return pending.stage <= channelCount && paced(pending.emitted + outputFrames, pending.due, frameStages()) > channelCount;
    return untilNextFrame < outputFrames && paced(outputFrames - untilNextFrame, synthesisLead, stagesPerFrame()) > channelCount;
}

bool TimeStretchProcessor::beginDueFrame()
{
    if (channelCount == 0 || call.active || primePending || pending.active || untilNextFrame != 0)
        return false;
    beginFrame(inputPosition, 0, true);
    untilNextFrame = interval;
    return true;
}

bool TimeStretchProcessor::finishFrame(int& budget)
{
    while (pending.active) {
        if (budget <= 0)
            return false;
        stepFrame();
        --budget;
    }
    return true;
}

bool TimeStretchProcessor::runDueFrame()
{
    const bool due = beginDueFrame();
    int unlimited = std::numeric_limits<int>::max();
    finishFrame(unlimited);
    return due;
}

int TimeStretchProcessor::settledOutputFrames() const
{
    if (channelCount == 0 || call.active || primePending)
        return 0;
    // A frame run k output frames from now adds nothing to the first k + synthesisLead of them.
    const int next = std::min(block, untilNextFrame + synthesisLead);
    return pending.active ? std::min(next, std::max(0, pending.due - pending.emitted)) : next;
}

void TimeStretchProcessor::peekOutput(float* const* output, int frames) const
{
    frames = std::clamp(frames, 0, block);
    const int first = std::min(frames, block - outputRead);
    for (int c = 0; c < channelCount; ++c) {
        const float* ring = outputRing[static_cast<std::size_t>(c)].data();
        std::memcpy(output[c], ring + outputRead, sizeof(float) * static_cast<std::size_t>(first));
        std::memcpy(output[c] + first, ring, sizeof(float) * static_cast<std::size_t>(frames - first));
    }
}

void TimeStretchProcessor::flush(float* const* output, int frames)
{
    frames = std::max(frames, 0);
    const auto silence = static_cast<int>(std::lround(frames * lastInputPerOutput));
    process(nullptr, silence, output, frames);
}

void TimeStretchProcessor::beginPrimeFrame(int step)
{
    if (step == 0)
        beginFrame(inputPosition - 2 * primeHop, 0, false);
    else if (step == 1)
        beginFrame(inputPosition - primeHop, -interval, true);
    else
        beginFrame(inputPosition, 0, true);
}

void TimeStretchProcessor::appendInput(const float* const* input, std::int64_t from, std::int64_t count)
{
    if (count <= 0)
        return;
    onsets.feed(input, channelCount, from, count);
    // Only the last ringFrames frames can ever be read again.
    if (count > ringFrames) {
        from += count - ringFrames;
        inputPosition += count - ringFrames;
        count = ringFrames;
    }
    const auto start = static_cast<int>(inputPosition % ringFrames);
    const int first = std::min(static_cast<int>(count), ringFrames - start);
    for (int c = 0; c < channelCount; ++c) {
        float* ring = inputRing[static_cast<std::size_t>(c)].data();
        if (input == nullptr || input[c] == nullptr) {
            std::fill(ring + start, ring + start + first, 0.0f);
            std::fill(ring, ring + (count - first), 0.0f);
        } else {
            const float* source = input[c] + from;
            std::memcpy(ring + start, source, sizeof(float) * static_cast<std::size_t>(first));
            std::memcpy(ring, source + first, sizeof(float) * static_cast<std::size_t>(count - first));
        }
    }
    inputPosition += count;
}

void TimeStretchProcessor::emitOutput(float* const* output, int offset, int count)
{
    const int first = std::min(count, block - outputRead);
    for (int c = 0; c < channelCount; ++c) {
        float* ring = outputRing[static_cast<std::size_t>(c)].data();
        float* out = output[c] + offset;
        std::memcpy(out, ring + outputRead, sizeof(float) * static_cast<std::size_t>(first));
        std::memcpy(out + first, ring, sizeof(float) * static_cast<std::size_t>(count - first));
        std::fill(ring + outputRead, ring + outputRead + first, 0.0f);
        std::fill(ring, ring + (count - first), 0.0f);
    }
    outputRead = (outputRead + count) % block;
}

void TimeStretchProcessor::beginFrame(std::int64_t inputEnd, int outputOffset, bool synthesise)
{
    const int hop = hasLastFrame ? static_cast<int>(std::clamp<std::int64_t>(inputEnd - lastFrameEnd, 0, ringFrames)) : 0;
    const int centre = outputLatency();
    const std::int64_t begin = inputEnd - block;

    for (int c = 0; c < channelCount; ++c) {
        // Frames that reach back before the reset (or past what the ring holds) read silence.
        const float* ring = inputRing[static_cast<std::size_t>(c)].data();
        const std::int64_t oldest = std::max<std::int64_t>(0, inputPosition - ringFrames);
        const std::int64_t from = std::clamp(begin, oldest, inputPosition);
        const std::int64_t to = std::clamp(inputEnd, oldest, inputPosition);
        float* window = windowInput.data();
        std::fill(window, window + block, 0.0f);
        if (to > from) {
            const auto start = static_cast<int>(from % ringFrames);
            const auto count = static_cast<int>(to - from);
            const int first = std::min(count, ringFrames - start);
            float* into = window + (from - begin);
            std::memcpy(into, ring + start, sizeof(float) * static_cast<std::size_t>(first));
            std::memcpy(into + first, ring, sizeof(float) * static_cast<std::size_t>(count - first));
        }
        // Rotate so that the window centre sits at index 0: a steady partial then has one phase
        // across its lobe, and phases refer to the frame centre.
        float* f = frames[static_cast<std::size_t>(c)].data();
        const float* w = analysisWindow.data();
        const int wrapAt = block - centre;
        for (int t = 0; t < wrapAt; ++t)
            f[t] = window[t + centre] * w[t + centre];
        for (int t = wrapAt; t < block; ++t)
            f[t] = window[t - wrapAt] * w[t - wrapAt];
    }
    lastFrameEnd = inputEnd;
    hasLastFrame = true;

    // The attacks under the analysis window, relative to its centre.
    const std::int64_t centreFrame = inputEnd - inputLatency();
    std::array<std::int64_t, maxAttacks> found{};
    const int attackCount = onsets.between(inputEnd - block, inputEnd, found.data(), maxAttacks);
    for (int a = 0; a < attackCount; ++a)
        attackOffsets[static_cast<std::size_t>(a)] = static_cast<float>(found[static_cast<std::size_t>(a)] - centreFrame);

    pending.active = true;
    pending.synthesise = synthesise;
    pending.stage = 0;
    pending.ringStart = outputRead;
    pending.outputOffset = outputOffset;
    pending.due = outputOffset + synthesisLead;
    pending.emitted = 0;
    pending.info = PhaseLockedSpectrum::FrameInfo{ hop, interval, transpose, attackOffsets.data(), attackCount };
}

void TimeStretchProcessor::stepFrame()
{
    const int stage = pending.stage++;
    if (stage < channelCount) {
        fft.forward(frames[static_cast<std::size_t>(stage)], analysisSpectra[static_cast<std::size_t>(stage)]);
    } else if (stage == channelCount) {
        spectrum.process(analysisSpectra.data(), pending.synthesise ? synthesisSpectra.data() : nullptr, pending.info);
    } else {
        const auto c = static_cast<std::size_t>(stage - channelCount - 1);
        fft.inverse(synthesisSpectra[c], frames[c]);
        float* ring = outputRing[c].data();
        const float* f = frames[c].data();
        const float* w = synthesisWindow.data();
        const int centre = outputLatency();
        // Window sample i goes to output ring slot (ringStart + outputOffset + i) mod block and reads
        // frame sample (i - centre) mod block: split at both wraps so the loops stay branch-free. The
        // window's zero lead adds nothing, and its slots may have gone out already.
        int i = std::max(synthesisLead, -pending.outputOffset);
        while (i < block) {
            int at = pending.ringStart + pending.outputOffset + i;
            at = at >= block ? at - block : at;
            const int t = i >= centre ? i - centre : i - centre + block;
            const int run = std::min({ block - i, block - at, i < centre ? centre - i : block - i });
            for (int j = 0; j < run; ++j)
                ring[at + j] += f[t + j] * w[i + j];
            i += run;
        }
    }
    if (pending.stage == frameStages())
        pending.active = false;
}

}  // namespace korvex::stretch
