#pragma once

// "kxsampleseq": plays a stereo buffer from each note-on of a beat-timed sequence, locked to the
// transport the processor passes with every block. When the transport starts inside a note, jumps or
// loops, the node finds the note that should sound at the new position and starts the buffer at the
// matching offset. The timeline repeats every 128 beats. Reports the play position in "kxsampleseq"
// events while its root is active.
//
// The Stretch variant ("kxsampleseqstretch") shares everything here and plays the buffer through a
// time-stretch and pitch-shift processor (StretchStage), so that a sample recorded at "sampleBpm" keeps
// its beat grid at the block tempo, transposed by "shift" semitones. Its voices stop at once (the
// processor's latency carries the sound out), every note start prepares the processor, and tempo
// changes fade the node out and back in around the switch of the stretch rate. A note start it can
// see coming from the sequence and the transport is prepared over the blocks before it, on the
// stage's second processor, so that no block carries a whole start (see prepareComingStart).
//
// Threads: setProperty on the message thread; buffers and sequences reach process through latest-value
// hand-overs (the audio thread never drops a reference); the sample tempo, the shift and the
// reported values are atomics; reset raises a flag that process acts on at its next block. The
// processor and its scratch are allocated at construction and touched only by process afterwards.

#include "BufferPath.h"
#include "GainRamp.h"
#include "SampleSequence.h"
#include "SequenceVoice.h"
#include "StartBridge.h"
#include "StretchStage.h"

#include <elem/GraphNode.h>
#include <elem/builtins/AudioHandOver.h>
#include <elem/builtins/ResourceHandOver.h>
#include <plugin/TransportContext.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace korvex {

template <typename FloatType, bool Stretch>
class StereoSampleSeqNode : public elem::GraphNode {
public:
    StereoSampleSeqNode(elem::NodeId id, double sampleRate, int blockSize)
        : GraphNode(id, sampleRate, blockSize), rtOutputFade(sampleRate, 0.0f, 1.0f)
    {
        for (Voice& voice : rtVoices) {
            voice.gain = GainRamp(sampleRate, 0.0f, 0.0f);
            voice.hardStop = Stretch;
        }
        if constexpr (Stretch)
            rtStretch.prepare(sampleRate, blockSize);
    }

    std::size_t getNumOutputChannels() const override { return 2; }

    using GraphNode::setProperty;
    int setProperty(std::string_view key, const elem::js::Value& value, elem::SharedResourceMap& resources) override
    {
        if (key == "path") {
            if (const int code = sendBufferPath(buffersToAudio, resources, value); code != elem::ReturnCode::ok)
                return code;
        } else if (key == "seq") {
            if (! value.isArray())
                return elem::ReturnCode::invalidPropertyType;
            if (value.getArray().empty())
                return elem::ReturnCode::invalidPropertyValue;
            auto sequence = sequencesToAudio.acquire();
            sequence->assign(value.getArray());  // throws on a malformed element: the node keeps its sequence
            sequencesToAudio.send(std::move(sequence));
        } else if constexpr (Stretch) {
            if (key == "shift" || key == "sampleBpm") {
                if (! value.isNumber())
                    return elem::ReturnCode::invalidPropertyType;
                if (key == "sampleBpm")
                    sampleTempo.store(value.getNumber(), std::memory_order_relaxed);
                else
                    shiftSemitones.store(value.getNumber(), std::memory_order_relaxed);
            }
        }
        return GraphNode::setProperty(key, value);
    }

    // Message thread.
    void releaseStaleValues() override
    {
        sequencesToAudio.releaseStale();
        buffersToAudio.releaseStale();
    }

    // Audio thread.
    void process(const elem::BlockContext& context) override
    {
        if (buffersToAudio.receive(rtBuffer)) {
            for (Voice& voice : rtVoices) {
                voice.gain.current = voice.gain.target = 0.0f;
                voice.timelinePosition = 0.0;
            }
            forgetEvents();
            if constexpr (Stretch) {
                rtStretch.dropStart();  // prepared from the old buffer
                rtHandOver.pending = false;
                rtBridge.stop();
            }
        }
        if (sequencesToAudio.receive(rtSequence))
            forgetEvents();
        if (resetRequested.exchange(false, std::memory_order_acquire)) {
            for (Voice& voice : rtVoices)
                voice.stop();
            if constexpr (Stretch) {
                rtStretch.reset();
                rtHandOver.pending = false;
                rtBridge.stop();
            }
        }
        if constexpr (Stretch)
            rtStretch.takeTransposition(shiftSemitones.load(std::memory_order_relaxed));

        const std::size_t frames = context.numSamples;
        const std::size_t numOutputs = context.numOutputChannels;
        const elem::SharedResource* buffer = rtBuffer != nullptr ? rtBuffer->resource.get() : nullptr;
        if (rtSequence == nullptr || buffer == nullptr || (Stretch && ! rtStretch.isPrepared())) {
            for (std::size_t c = 0; c < numOutputs; ++c)
                std::fill_n(context.outputData[c], frames, FloatType(0));
            return;
        }

        Block block;
        block.context = &context;
        block.buffer = buffer;
        if (const auto* transport = static_cast<const TransportContext*>(context.userData)) {
            block.tempo = transport->bpm;
            block.positionBeats = transport->positionBeats;
            block.playing = transport->playing;
        }
        block.following = block.playing && context.active;
        const double sampleRate = getSampleRate();
        double tempo = block.tempo;
        if constexpr (Stretch)
            tempo = rtStretch.followTempo(block.tempo, rtOutputFade);
        const double storedReference = sampleTempo.load(std::memory_order_relaxed);
        const double reference = storedReference > 0.0 ? storedReference : tempo;
        block.framesPerBeat = sampleRate * 60.0 / tempo;
        block.referenceFramesPerBeat = sampleRate * 60.0 / reference;
        block.rate = reference / tempo;

        double g = wrapBeats(block.positionBeats);
        const double endOfBlock = wrapBeats(block.positionBeats + static_cast<double>(frames) / block.framesPerBeat);
        bool skipSync = sync(block, g);
        if constexpr (Stretch)
            if (preparesAhead)
                prepareComingStart(block, g, frames);

        // Split the block exactly where events fall. Once the play position reaches an event it is
        // taken at once, so a second event inside the same block is split exactly as well.
        std::size_t done = 0;
        while (done < frames && rtNext != events().end() && rtNext->first <= endOfBlock + eventTolerance) {
            // An event within the window tolerance of the play position counts as reached.
            const double ahead = rtNext->first - g;
            const std::size_t n = ahead > eventTolerance ? std::min(framesUntil(ahead * block.framesPerBeat), frames - done) : 0;
            if (n == 0) {
                if (! sync(block, g))
                    break;
                skipSync = true;
                continue;
            }
            render(block, done, n, g, ! skipSync);
            skipSync = false;
            g = wrapBeats(g + static_cast<double>(n) / block.framesPerBeat);
            done += n;
        }
        if (done < frames)
            render(block, done, frames - done, g, ! skipSync);

        // Node-level fade: every channel starts from the same state. Once it has settled on 1 there is
        // nothing to do.
        if (rtOutputFade.isSettled() && rtOutputFade.target == 1.0f)
            return;
        GainRamp fade = rtOutputFade;
        for (std::size_t c = 0; c < numOutputs; ++c) {
            fade = rtOutputFade;
            FloatType* out = context.outputData[c];
            for (std::size_t i = 0; i < frames; ++i)
                out[i] *= fade.next();
        }
        rtOutputFade = fade;
    }

    // Message thread.
    void processEvents(const elem::EventHandler& handler) override
    {
        if (! wasActive.load(std::memory_order_acquire))
            return;
        handler("kxsampleseq", elem::js::Object {
                                   {"positionBeats", positionBeats.load(std::memory_order_relaxed)},
                                   {"positionPercentage", static_cast<double>(positionFraction.load(std::memory_order_relaxed))},
                                   {"source", getPropertyOr("path", elem::js::Undefined {})},
                               });
    }

    // Message thread: both voices stop (and the processor forgets its audio) from the next block on.
    void reset() override { resetRequested.store(true, std::memory_order_release); }

    // Message thread, before the node's first block. With false, every note start is prepared in the
    // block where it falls, all at once, as the one-block algorithm does (flushing the old note's
    // tail out of the processor): the reference the spread-out starts are measured against.
    void setPreparesAhead(bool enabled) { preparesAhead = enabled; }

private:
    using NoteStart = StretchStage::NoteStart;

    static constexpr double periodBeats = 128.0;
    static constexpr double resyncFrames = 16.0;
    static constexpr double eventTolerance = 1e-6;  // beats
    // Frame positions computed from beats carry rounding error; within this distance of a whole frame
    // they count as on it, so an event on a frame boundary never moves by a frame.
    static constexpr double frameTolerance = 1e-7;

    static std::size_t framesUntil(double frames) { return static_cast<std::size_t>(std::ceil(frames - frameTolerance)); }
    // How far ahead (in blocks of the current length) a coming note start begins to be prepared:
    // enough blocks that its two dozen stages of work take about one a block, with some to spare.
    static constexpr std::size_t foresightBlocks = 32;

    using Voice = SequenceVoice;

    // What one block's sub-blocks share.
    struct Block {
        const elem::BlockContext* context = nullptr;
        const elem::SharedResource* buffer = nullptr;
        double tempo = 120.0;
        double positionBeats = 0.0;
        bool playing = false;
        bool following = false;  // playing and active: events start and stop voices
        double framesPerBeat = 24000.0;
        double referenceFramesPerBeat = 24000.0;
        double rate = 1.0;  // stretch: output frames per input frame, R / T
    };

    using EventMap = std::map<double, float>;
    using EventIterator = EventMap::const_iterator;

    static double wrapBeats(double beats)
    {
        const double wrapped = std::fmod(beats, periodBeats);
        return wrapped < 0.0 ? wrapped + periodBeats : wrapped;
    }

    const EventMap& events() const { return rtSequence->events; }
    void forgetEvents()
    {
        if (rtSequence != nullptr)
            rtCurrent = rtNext = events().end();
    }
    Voice& currentVoice() { return rtVoices[rtVoiceCounter % 2]; }

    // Latencies of the stretch processor; none without it.
    double inputLatency() const { return Stretch ? static_cast<double>(rtStretch.inputLatency()) : 0.0; }
    double outputLatency() const { return Stretch ? static_cast<double>(rtStretch.outputLatency()) : 0.0; }

    // Re-starts playback when the play position left the current event's window or the sounding voice
    // drifted from the timeline; returns whether it did.
    bool sync(const Block& block, double g)
    {
        if (! block.following)
            return false;
        const EventIterator end = events().end();
        const bool hasCurrent = rtCurrent != end;
        const bool hasNext = rtNext != end;
        const bool inside = hasCurrent ? (rtCurrent->first + eventTolerance < g && (! hasNext || g < rtNext->first - eventTolerance))
                                       : (hasNext && g < rtNext->first - eventTolerance);
        const double timeline = g * block.framesPerBeat;
        if (currentVoice().gain.target > 0.5f && inside
            && std::abs(currentVoice().timelinePosition - (timeline + outputLatency())) < resyncFrames)
            return false;
        seek(block, g, timeline);
        if constexpr (Stretch) {
            // Coming back from inactive blocks, whatever the processor still holds is stale.
            if (! wasActive.load(std::memory_order_relaxed))
                rtStretch.reset();
        }
        return true;
    }

    void seek(const Block& block, double g, double timeline)
    {
        const EventMap& map = events();
        rtNext = map.upper_bound(g + eventTolerance);
        if (rtNext == map.begin()) {
            rtCurrent = map.end();
            for (Voice& voice : rtVoices)
                voice.stop();
            return;
        }
        rtCurrent = std::prev(rtNext);
        currentVoice().stop();
        rtVoiceCounter = (rtVoiceCounter + 1) % 2;
        if (SampleSequence::isNoteOn(rtCurrent->second))
            currentVoice().start(startFrameFor(block, g, rtCurrent->first), timeline);
    }

    // The buffer frame a voice starts reading at for a note-on at `noteBeats` taken at position g.
    std::uint64_t startFrameFor(const Block& block, double g, double noteBeats) const
    {
        const double offset = (g - noteBeats) * block.referenceFramesPerBeat + inputLatency();
        const auto length = static_cast<std::uint64_t>(block.buffer->numSamples());
        // Clamped before the conversion: a tiny "sampleBpm" makes the offset huge.
        return offset > 0.0 ? static_cast<std::uint64_t>(std::min(offset + frameTolerance, static_cast<double>(length))) : 0;
    }

    void render(const Block& block, std::size_t offset, std::size_t n, double g, bool withSync)
    {
        if (withSync)
            sync(block, g);
        if (! block.following)
            currentVoice().stop();

        const elem::BlockContext& context = *block.context;
        const elem::SharedResource& buffer = *block.buffer;
        if constexpr (Stretch) {
            renderStretched(block, offset, n);
        } else {
            for (std::size_t c = 0; c < context.numOutputChannels; ++c)
                std::fill_n(context.outputData[c] + offset, n, FloatType(0));
            const std::size_t channels = std::min<std::size_t>(context.numOutputChannels, 2);
            FloatType* out[2] = {channels > 0 ? context.outputData[0] + offset : nullptr, channels > 1 ? context.outputData[1] + offset : nullptr};
            addVoices(buffer, out, channels, n, static_cast<double>(n));
        }

        const std::size_t length = buffer.numSamples();
        positionFraction.store(length > 0 ? static_cast<float>(static_cast<double>(currentVoice().readPosition) / static_cast<double>(length)) : 0.0f,
                               std::memory_order_relaxed);
        positionBeats.store(block.playing ? g : 0.0, std::memory_order_relaxed);
        wasActive.store(context.active, std::memory_order_release);
    }

    // The voices through the processor: a note start prepares it first, then m = n / rate input frames
    // become the n output frames at `offset`.
    void renderStretched(const Block& block, std::size_t offset, std::size_t n)
    {
        const elem::BlockContext& context = *block.context;
        const elem::SharedResource& buffer = *block.buffer;
        const std::size_t channels = std::min<std::size_t>(buffer.numChannels(), 2);
        const std::size_t m = rtStretch.inputFramesFor(n, block.rate);
        auto renderVoices = [&](FloatType* const* into, std::size_t frames, double timelineAdvance) {
            addVoices(buffer, into, channels, frames, timelineAdvance);
        };

        Voice& voice = currentVoice();
        if (rtHandOver.pending && (voice.pendingStart != 0 || voice.gain.target < 0.5f || rtHandOver.voice != rtVoiceCounter))
            cancelHandOver();
        if (voice.pendingStart != 0) {
            const std::uint64_t start = voice.pendingStart;
            voice.pendingStart = 0;
            // While the node's output is faded out (a tempo switch), the old sound has ended already:
            // its tail is not brought back, and the output fade does the new note's fading in.
            // Otherwise the new note fades in where it becomes audible, under the fading tail.
            const bool audible = rtOutputFade.current > 0.0f;
            if (preparesAhead) {
                // Prepared over the blocks before, when it was seen coming; otherwise started now and
                // bridged until its processor is prepared, unless what is left is little enough.
                const NoteStart wanted {start, block.rate, audible, &buffer};
                const bool nearlyReady = rtStretch.isPreparing(wanted) && rtStretch.remainingWork() <= workPerBridgedBlock(block);
                if (nearlyReady || ! beginHandOver(block, voice, wanted, offset, n, m))
                    startAtOnce(block, voice, wanted);
            } else {
                rtStretch.startNote(
                    start, block.rate, audible,
                    [&](FloatType* const* into, std::size_t frames) { fillPreroll(buffer, voice, into, channels, frames, audible); }, renderVoices);
            }
        }

        if (rtHandOver.pending && rtHandOver.framesLeft <= 0)
            handOver(block, voice);

        if (context.numOutputChannels < 2) {
            // Never the case for a node of two outputs; there would be nowhere to put the right channel.
            for (std::size_t c = 0; c < context.numOutputChannels; ++c)
                std::fill_n(context.outputData[c] + offset, n, FloatType(0));
            return;
        }
        FloatType* out[2] = {context.outputData[0] + offset, context.outputData[1] + offset};
        if (rtHandOver.pending) {
            // Bridged: the voices move on as the processor would move them, which does not run.
            rtStretch.renderTailOnly(out, n);
            for (Voice& each : rtVoices) {
                each.readPosition += m;
                each.timelinePosition += static_cast<double>(n);
            }
            rtHandOver.framesLeft -= static_cast<std::int64_t>(n);
        } else {
            rtStretch.render(out, n, m, renderVoices);
        }
        rtBridge.addInto(buffer, out, channels, n);
    }

    // The units of preparation a block may run while a start is bridged (and the most a start may
    // still need to be finished in its own block): under two analysis frames' worth, more in blocks
    // long enough to hold several frames of their own.
    int workPerBridgedBlock(const Block& block) const
    {
        const auto interval = static_cast<std::size_t>(std::max(1, rtStretch.intervalFrames()));
        return std::max(8, static_cast<int>((16 * block.context->numSamples + interval - 1) / interval));
    }

    // A start prepared (or finished now) on the spare processor takes over: the voices as the
    // warm-up leaves them, every one moved on by its input and by L.
    void startAtOnce(const Block& block, Voice& voice, const NoteStart& start)
    {
        const std::size_t channels = std::min<std::size_t>(block.buffer->numChannels(), 2);
        if (! rtStretch.isPreparing(start)) {
            rtStretch.beginStart(start, false);
            rtPrepared = voice;
        }
        rtStretch.prepareStep(std::numeric_limits<int>::max(), preparedPreroll(*block.buffer, channels, start), preparedWarmUp(*block.buffer, channels));
        rtStretch.takeStart(start.audible);
        const std::uint64_t warmUp = rtPrepared.readPosition - start.startFrame;
        for (Voice& each : rtVoices) {
            each.readPosition += warmUp;
            each.timelinePosition += outputLatency();
        }
        voice.gain = rtPrepared.gain;
    }

    // A start that was not seen coming (it would cost several blocks of work in this one): the old
    // note is cut as a start cuts it, the voice takes the position and timeline the warm-up would
    // give it, and the bridge plays the buffer from the note's position, while the spare processor
    // is prepared a few stages a block for the position the voice will have reached by the start of
    // the block that finishes the work, where it takes over (handOver). False when the preparation
    // cannot run in the background (an extreme rate): the start is then made at once.
    bool beginHandOver(const Block& block, Voice& voice, const NoteStart& start, std::size_t offset, std::size_t n, std::size_t m)
    {
        const std::size_t frames = block.context->numSamples;
        const int perBlock = workPerBridgedBlock(block);
        const auto laterBlocks = static_cast<std::size_t>(std::max(1, (rtStretch.startWork() - perBlock + perBlock - 1) / perBlock));
        // The input the voice will have read by then: this sub-block's, the rest of the block's, and
        // the blocks in between.
        double carry = rtStretch.inputCarry();
        const std::size_t capacity = rtStretch.inputCapacityFrames();
        std::uint64_t input = m + StretchStage::predictInputFrames(frames - offset - n, block.rate, carry, capacity);
        for (std::size_t k = 1; k < laterBlocks; ++k)
            input += StretchStage::predictInputFrames(frames, block.rate, carry, capacity);
        const NoteStart later {start.startFrame + input, block.rate, rtOutputFade.target > 0.5f, block.buffer};
        if (! rtStretch.beginStart(later, true))
            return false;
        rtPrepared = voice;
        rtPrepared.start(later.startFrame, 0.0);
        const std::size_t channels = std::min<std::size_t>(block.buffer->numChannels(), 2);
        rtStretch.prepareStep(perBlock, preparedPreroll(*block.buffer, channels, later), preparedWarmUp(*block.buffer, channels));

        rtStretch.cutPlaying(start.audible);
        const std::uint64_t warmUp = rtStretch.warmUpFrames(block.rate);
        for (Voice& each : rtVoices) {
            each.readPosition += warmUp;
            each.timelinePosition += outputLatency();
        }
        // The processor's output at the note continues from inputLatency frames before the voice's
        // start; so does the bridge.
        rtBridge.start(static_cast<double>(start.startFrame) - inputLatency(), rtStretch.transposeFactor(), start.audible, voice.gain);
        rtHandOver = {true, static_cast<std::int64_t>(frames - offset + (laterBlocks - 1) * frames), later, rtVoiceCounter};
        return true;
    }

    // The prepared processor takes over a bridged start, the bridge fading out under it.
    void handOver(const Block& block, Voice& voice)
    {
        const std::size_t channels = std::min<std::size_t>(block.buffer->numChannels(), 2);
        if (! rtStretch.isPreparing(rtHandOver.start))
            restartPreparation(rtHandOver.start, false);  // dropped by a new shift
        rtStretch.prepareStep(std::numeric_limits<int>::max(), preparedPreroll(*block.buffer, channels, rtHandOver.start),
                              preparedWarmUp(*block.buffer, channels));
        rtStretch.takePrepared();
        voice.gain = rtPrepared.gain;
        voice.readPosition = rtPrepared.readPosition;
        rtBridge.fadeOut();
        rtHandOver.pending = false;
    }

    // Prepares `start` from the beginning for the current voice; returns whether in the background
    // (otherwise it must be finished before the block renders, in the input scratch).
    bool restartPreparation(const NoteStart& start, bool inBackground)
    {
        const bool background = inBackground && rtStretch.beginStart(start, true);
        if (! background)
            rtStretch.beginStart(start, false);
        rtPrepared = currentVoice();
        rtPrepared.start(start.startFrame, 0.0);
        return background;
    }

    // A bridged start whose note has ended (a note-off, a stop, a jump) before the hand-over.
    void cancelHandOver()
    {
        rtHandOver.pending = false;
        rtStretch.dropStart();
        rtBridge.fadeOut();
    }

    // startNote's pre-roll and warm-up for the voice that will play a prepared note (rtPrepared, a
    // copy started where the note's voice will start): the same frames whenever they are made.
    auto preparedPreroll(const elem::SharedResource& buffer, std::size_t channels, const NoteStart& start)
    {
        return [this, &buffer, channels, audible = start.audible](FloatType* const* into, std::size_t frames) {
            fillPreroll(buffer, rtPrepared, into, channels, frames, audible);
        };
    }
    auto preparedWarmUp(const elem::SharedResource& buffer, std::size_t channels)
    {
        return [this, &buffer, channels](FloatType* const* into, std::size_t frames, double timelineAdvance) {
            rtPrepared.addInto(buffer, into, channels, frames, timelineAdvance);
        };
    }

    // The next note-on after g, as this block's and the following blocks' sub-block loops will take
    // it (assuming blocks of this length at this tempo): how the voice will start, and how many output
    // frames from the start of this block. False when there is none within the foresight.
    bool foreseeStart(const Block& block, double g, std::size_t frames, NoteStart& start, std::size_t& framesAhead) const
    {
        const double horizon = static_cast<double>(foresightBlocks * frames);
        const double blockBeats = static_cast<double>(frames) / block.framesPerBeat;
        double blockStart = g, at = g;
        std::size_t done = 0, before = 0;
        for (EventIterator it = rtNext; it != events().end(); ++it) {
            const double t = it->first;
            while (t > blockStart + blockBeats + eventTolerance) {
                before += frames;
                if (static_cast<double>(before) > horizon || blockStart + blockBeats >= periodBeats)
                    return false;
                blockStart += blockBeats;
                at = blockStart;
                done = 0;
            }
            const double ahead = t - at;
            const std::size_t n = ahead > eventTolerance ? std::min(framesUntil(ahead * block.framesPerBeat), frames - done) : 0;
            at = wrapBeats(at + static_cast<double>(n) / block.framesPerBeat);
            done += n;
            if (SampleSequence::isNoteOn(it->second)) {
                framesAhead = before + done;
                // The output fade is applied at the end of each block: a note in this block starts
                // under its current state, a later one under the state this block leaves.
                const bool audible = framesAhead < frames ? rtOutputFade.current > 0.0f : rtOutputFade.target > 0.5f;
                start = {startFrameFor(block, at, t), block.rate, audible, block.buffer};
                return start.startFrame != 0;
            }
        }
        return false;
    }

    // The start sync(g) makes when the transport starts playing at g.
    bool foreseeTransportStart(const Block& block, double g, NoteStart& start) const
    {
        const EventMap& map = events();
        const EventIterator next = map.upper_bound(g + eventTolerance);
        if (next == map.begin() || ! SampleSequence::isNoteOn(std::prev(next)->second))
            return false;
        start = {startFrameFor(block, g, std::prev(next)->first), block.rate, rtOutputFade.target > 0.5f, block.buffer};
        return start.startFrame != 0;
    }

    // Prepares the note start coming within the foresight on the stage's spare processor, spread
    // evenly over the blocks before it. What the note finds unfinished, or a start that turns out
    // different (a jump, a tempo change, a new shift), is bridged there.
    void prepareComingStart(const Block& block, double g, std::size_t frames)
    {
        if (frames == 0 || currentVoice().pendingStart != 0)
            return;  // a start in this very block, prepared by its render
        if (rtHandOver.pending) {
            // A bridged start: its share of the work, whatever comes after it.
            const std::size_t channels = std::min<std::size_t>(block.buffer->numChannels(), 2);
            int work = workPerBridgedBlock(block);
            if (! rtStretch.isPreparing(rtHandOver.start) && ! restartPreparation(rtHandOver.start, true))  // dropped by a new shift
                work = std::numeric_limits<int>::max();
            rtStretch.prepareStep(work, preparedPreroll(*block.buffer, channels, rtHandOver.start), preparedWarmUp(*block.buffer, channels));
            return;
        }
        if (block.tempo != rtStretch.followedTempo() || rtOutputFade.target < 0.5f)
            return;  // a tempo change is under way: the rate at the note is not known yet
        NoteStart start;
        std::size_t framesAhead = 0;
        if (block.following) {
            if (! foreseeStart(block, g, frames, start, framesAhead))
                return;
        } else if (! block.playing && block.context->active) {
            // Stopped: a host starts where it stopped, inside a note or on one. There is no deadline;
            // two stages a block have it ready a dozen blocks after the transport stops or moves.
            if (! foreseeTransportStart(block, g, start))
                return;
            framesAhead = std::numeric_limits<std::size_t>::max();
        } else {
            return;
        }
        if (! rtStretch.isPreparing(start)) {
            if (! rtStretch.beginStart(start, true))
                return;
            rtPrepared = currentVoice();
            rtPrepared.start(start.startFrame, 0.0);
        }
        if (rtStretch.isPrepared(start))
            return;
        const std::size_t channels = std::min<std::size_t>(block.buffer->numChannels(), 2);
        rtStretch.prepareStep(workThisBlock(framesAhead, frames), preparedPreroll(*block.buffer, channels, start), preparedWarmUp(*block.buffer, channels));
    }

    // The units of preparation for this block, with the note `framesAhead` output frames away: an
    // even share of what is left over the blocks before the note's, except that a costly unit waits
    // for a block where the playing processor runs no costly stage of its own, while there are blocks
    // to spare.
    int workThisBlock(std::size_t framesAhead, std::size_t frames) const
    {
        if (framesAhead == std::numeric_limits<std::size_t>::max())
            return 2;  // stopped
        const std::size_t blocks = std::min(framesAhead / frames, foresightBlocks);  // whole blocks before the note's, this one first
        if (blocks == 0)
            return 0;  // came into sight too late: the note finishes it or bridges it
        const auto remaining = static_cast<std::size_t>(rtStretch.remainingWork());
        if (remaining < blocks && rtStretch.nextWorkIsCostly() && rtStretch.playingRunsSpectralStepWithin(frames))
            return 0;
        return static_cast<int>((remaining + blocks - 1) / blocks);
    }

    // The pre-roll of a start: see SequenceVoice::fillPreroll. With fadeWhereAudible the voice's
    // fade-in begins where the processor's output after the warm-up begins, inputLatency() frames
    // before the read position, so that a note started in its middle fades in rather than entering at
    // full level; without it the ramp runs from the first frame.
    void fillPreroll(const elem::SharedResource& buffer, Voice& voice, FloatType* const* into, std::size_t channels, std::size_t frames,
                     bool fadeWhereAudible) const
    {
        const std::size_t silent = fadeWhereAudible ? frames - std::min(frames, static_cast<std::size_t>(rtStretch.inputLatency())) : 0;
        voice.fillPreroll(buffer, into, channels, frames, silent);
    }

    void addVoices(const elem::SharedResource& buffer, FloatType* const* out, std::size_t channels, std::size_t n, double timelineAdvance)
    {
        for (Voice& voice : rtVoices)
            voice.addInto(buffer, out, channels, n, timelineAdvance);
    }

    elem::AudioHandOver<SampleSequence> sequencesToAudio;
    elem::AudioHandOver<elem::ResourceHandle> buffersToAudio;

    // Audio thread only.
    const SampleSequence* rtSequence = nullptr;
    EventIterator rtCurrent {};
    EventIterator rtNext {};
    const elem::ResourceHandle* rtBuffer = nullptr;
    std::array<Voice, 2> rtVoices {};
    std::uint64_t rtVoiceCounter = 0;
    GainRamp rtOutputFade;
    StretchStage rtStretch;  // prepared at construction for the Stretch variant only
    Voice rtPrepared;        // the voice of the note being prepared on the stage's spare processor
    StartBridge rtBridge;    // plays a start that was not seen coming until its processor takes over
    struct HandOver {
        bool pending = false;
        std::int64_t framesLeft = 0;  // output frames until the prepared processor takes over
        NoteStart start;              // what it is prepared for
        std::uint64_t voice = 0;      // the voice counter of the bridged note
    };
    HandOver rtHandOver;
    bool preparesAhead = true;  // set before the first block, read by process only

    // Shared words.
    std::atomic<double> sampleTempo {120.0};
    std::atomic<double> shiftSemitones {0.0};  // taken by process, never applied from the message thread
    std::atomic<float> positionFraction {0.0f};
    std::atomic<double> positionBeats {0.0};
    std::atomic<bool> wasActive {true};
    std::atomic<bool> resetRequested {false};
};

}  // namespace korvex
