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
// changes fade the node out and back in around the switch of the stretch rate.
//
// Threads: setProperty on the message thread; buffers and sequences reach process through latest-value
// hand-overs (the audio thread never drops a reference); the sample tempo, the shift and the
// reported values are atomics; reset raises a flag that process acts on at its next block. The
// processor and its scratch are allocated at construction and touched only by process afterwards.

#include "BufferPath.h"
#include "GainRamp.h"
#include "SampleSequence.h"
#include "StretchStage.h"

#include <elem/GraphNode.h>
#include <elem/builtins/AudioHandOver.h>
#include <elem/builtins/ResourceHandOver.h>
#include <plugin/TransportContext.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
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
        }
        if (sequencesToAudio.receive(rtSequence))
            forgetEvents();
        if (resetRequested.exchange(false, std::memory_order_acquire)) {
            for (Voice& voice : rtVoices)
                voice.stop();
            if constexpr (Stretch)
                rtStretch.reset();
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

private:
    static constexpr double periodBeats = 128.0;
    static constexpr double resyncFrames = 16.0;
    static constexpr double eventTolerance = 1e-6;  // beats
    // Frame positions computed from beats carry rounding error; within this distance of a whole frame
    // they count as on it, so an event on a frame boundary never moves by a frame.
    static constexpr double frameTolerance = 1e-7;

    static std::size_t framesUntil(double frames) { return static_cast<std::size_t>(std::ceil(frames - frameTolerance)); }

    struct Voice {
        void stop()
        {
            gain.setTarget(0.0f);
            if (hardStop)
                gain.current = 0.0f;
            pendingStart = 0;  // a stopped voice has no note to prepare
        }
        void start(std::uint64_t frame, double timeline)
        {
            gain.current = 0.0f;
            gain.setTarget(1.0f);
            readPosition = pendingStart = frame;
            timelinePosition = timeline;
        }

        GainRamp gain;
        std::uint64_t readPosition = 0;
        std::uint64_t pendingStart = 0;
        double timelinePosition = 0.0;
        bool hardStop = false;
    };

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
        if (SampleSequence::isNoteOn(rtCurrent->second)) {
            const double offset = (g - rtCurrent->first) * block.referenceFramesPerBeat + inputLatency();
            const auto length = static_cast<std::uint64_t>(block.buffer->numSamples());
            // Clamped before the conversion: a tiny "sampleBpm" makes the offset huge.
            const auto frame = offset > 0.0 ? static_cast<std::uint64_t>(std::min(offset + frameTolerance, static_cast<double>(length))) : 0;
            currentVoice().start(frame, timeline);
        }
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
        if (voice.pendingStart != 0) {
            const std::uint64_t start = voice.pendingStart;
            voice.pendingStart = 0;
            // While the node's output is faded out (a tempo switch), the old sound has ended already:
            // its tail is not brought back, and the output fade does the new note's fading in.
            // Otherwise the new note fades in where it becomes audible, under the fading tail.
            const bool audible = rtOutputFade.current > 0.0f;
            rtStretch.startNote(
                start, block.rate, audible, [&](FloatType* const* into, std::size_t frames) { fillPreroll(buffer, voice, into, channels, frames, audible); },
                renderVoices);
        }

        if (context.numOutputChannels < 2) {
            // Never the case for a node of two outputs; there would be nowhere to put the right channel.
            for (std::size_t c = 0; c < context.numOutputChannels; ++c)
                std::fill_n(context.outputData[c] + offset, n, FloatType(0));
            return;
        }
        FloatType* out[2] = {context.outputData[0] + offset, context.outputData[1] + offset};
        rtStretch.render(out, n, m, renderVoices);
    }

    // The `frames` source frames before the voice's read position, through its gain ramp (which
    // advances over them). The output after the warm-up starts inputLatency() frames before the read
    // position; with fadeWhereAudible the voice's fade-in begins there, the frames before it staying
    // silent as they would before the start of the buffer, so that a note started in its middle fades
    // in rather than entering at full level. Without it the ramp runs from the first frame.
    void fillPreroll(const elem::SharedResource& buffer, Voice& voice, FloatType* const* into, std::size_t channels, std::size_t frames,
                     bool fadeWhereAudible) const
    {
        const auto length = static_cast<std::int64_t>(buffer.numSamples());
        const std::int64_t first = static_cast<std::int64_t>(voice.readPosition) - static_cast<std::int64_t>(frames);
        const std::size_t silent = fadeWhereAudible ? frames - std::min(frames, static_cast<std::size_t>(rtStretch.inputLatency())) : 0;
        GainRamp ramp = voice.gain;
        for (std::size_t c = 0; c < 2; ++c) {
            ramp = voice.gain;
            const FloatType* source = c < channels ? buffer.getChannelData(c).data() : nullptr;
            std::fill_n(into[c], silent, FloatType(0));
            for (std::size_t j = silent; j < frames; ++j) {
                const std::int64_t at = first + static_cast<std::int64_t>(j);
                const float gain = ramp.next();
                into[c][j] = source != nullptr && at >= 0 && at < length ? gain * source[at] : FloatType(0);
            }
        }
        voice.gain = ramp;
    }

    // Every voice adds n frames into `out` (its first `channels` channels): from its read position,
    // through its gain ramp; frames past the end of the buffer add nothing. Read positions move by n
    // and timelines by timelineAdvance, whether the voice sounds or not.
    void addVoices(const elem::SharedResource& buffer, FloatType* const* out, std::size_t channels, std::size_t n, double timelineAdvance)
    {
        const std::size_t length = buffer.numSamples();
        channels = std::min(channels, buffer.numChannels());
        for (Voice& voice : rtVoices) {
            if (! voice.gain.isSilent()) {
                const std::size_t readable = voice.readPosition < length ? std::min<std::uint64_t>(n, length - voice.readPosition) : 0;
                if (voice.gain.isSettled()) {
                    // The common case: a constant gain, one straight multiply-add per channel.
                    const float gain = voice.gain.target;
                    for (std::size_t c = 0; c < channels && gain != 0.0f; ++c) {
                        const FloatType* source = buffer.getChannelData(c).data() + voice.readPosition;
                        FloatType* into = out[c];
                        for (std::size_t j = 0; j < readable; ++j)
                            into[j] += gain * source[j];
                    }
                } else {
                    GainRamp ramp = voice.gain;
                    for (std::size_t c = 0; c < channels; ++c) {
                        ramp = voice.gain;
                        const FloatType* source = buffer.getChannelData(c).data() + voice.readPosition;
                        FloatType* into = out[c];
                        for (std::size_t j = 0; j < readable; ++j)
                            into[j] += ramp.next() * source[j];
                        for (std::size_t j = readable; j < n; ++j)
                            ramp.next();
                    }
                    if (channels == 0)
                        for (std::size_t j = 0; j < n; ++j)
                            ramp.next();
                    voice.gain = ramp;
                }
            }
            voice.readPosition += n;
            voice.timelinePosition += timelineAdvance;
        }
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

    // Shared words.
    std::atomic<double> sampleTempo {120.0};
    std::atomic<double> shiftSemitones {0.0};  // taken by process, never applied from the message thread
    std::atomic<float> positionFraction {0.0f};
    std::atomic<double> positionBeats {0.0};
    std::atomic<bool> wasActive {true};
    std::atomic<bool> resetRequested {false};
};

}  // namespace korvex
