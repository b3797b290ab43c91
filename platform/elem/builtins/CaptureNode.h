#pragma once

// "capture" (gate, x): passes x through and records it while the gate is non-zero. When the gate
// falls (any decrease), the recording so far is complete; the next event collection emits one
// "capture" event {data: Float32Array, source} with everything recorded up to the latest fall
// (several gate periods since the previous collection arrive as one). A fall to a non-zero value
// ends one recording and starts the next with the same sample.
//
// Threads: samples cross to the message thread through a MultiChannelRingBuffer about a second long
// (a power of two), which keeps the newest frames when the message thread falls behind; each fall
// sends the ring's write count at that moment as a latest value, so the message thread cuts the
// recording exactly where the gate last fell. The relay buffer that gathers a recording across
// collections belongs to the message thread.

#include "../GraphNode.h"
#include "../LatestValueHandOver.h"
#include "ChangeDetector.h"
#include "RingBuffer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace elem {

class CaptureNode : public GraphNode {
public:
    // Message thread.
    CaptureNode(NodeId id, double sampleRate, int blockSize)
        : GraphNode(id, sampleRate, blockSize), framesToMessage(1, static_cast<std::size_t>(std::max(sampleRate, minRingFrames)))
    {
    }

    // Audio thread.
    void process(const BlockContext& context) override
    {
        float* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 2) {
            std::fill_n(out, n, 0.0f);
            return;
        }
        const float* gate = context.inputData[0];
        const float* x = context.inputData[1];
        for (std::size_t i = 0; i < n; ++i) {
            const bool falls = gateEdge.step(gate[i]) < 0;
            if (falls || rtScratchCount == rtScratch.size())
                flushScratch();
            if (falls)
                endsToMessage.publish(framesToMessage.framesWritten());  // a newer fall merges the older recording into its own
            if (gate[i] != 0.0f)
                rtScratch[rtScratchCount++] = x[i];
            out[i] = x[i];
        }
    }

    // Message thread.
    void processEvents(const EventHandler& handler) override
    {
        // Ends first: every frame before a received end is then already readable.
        const bool ended = endsToMessage.adoptLatest();
        const std::uint64_t end = ended ? endsToMessage.readerValue() : 0;

        // The writer never takes frames away, it only drops old ones while adding as many new ones:
        // all that is available now can be read.
        const std::size_t count = framesToMessage.available();
        const std::size_t old = relay.size();
        relay.resize(old + count);
        float* destination = relay.data() + old;
        std::uint64_t first = relayStart + old;
        if (! framesToMessage.read(&destination, 1, count, &first))
            relay.resize(old);
        if (first != relayStart + old) {
            // The ring dropped frames the relay never got: what the relay held is older than the gap.
            relay.erase(relay.begin(), relay.begin() + static_cast<std::ptrdiff_t>(old));
            relayStart = first;
        }
        if (! ended)
            return;

        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(end > relayStart ? end - relayStart : 0, relay.size()));
        js::Float32Array data(relay.begin(), relay.begin() + static_cast<std::ptrdiff_t>(length));
        relay.erase(relay.begin(), relay.begin() + static_cast<std::ptrdiff_t>(length));
        relayStart += length;
        handler("capture", js::Object {{"data", std::move(data)}, {"source", getPropertyOr("name", js::Undefined {})}});
    }

private:
    static constexpr double minRingFrames = 1024.0;

    // Audio thread.
    void flushScratch()
    {
        const float* source = rtScratch.data();
        framesToMessage.write(&source, 1, rtScratchCount);
        rtScratchCount = 0;
    }

    MultiChannelRingBuffer framesToMessage;
    LatestValueHandOver<std::uint64_t> endsToMessage;  // the audio thread writes, the message thread reads

    // Audio thread only: frames gathered before they go into the ring in one write.
    std::array<float, 128> rtScratch {};
    std::size_t rtScratchCount = 0;
    ChangeDetector gateEdge;

    // Message thread only: recorded frames not yet emitted, and the write count of the first of them.
    std::vector<float> relay;
    std::uint64_t relayStart = 0;
};

}  // namespace elem
