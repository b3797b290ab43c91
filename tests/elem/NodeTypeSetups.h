#pragma once

// Properties and inputs that give every built-in node type real work: shared by the real-time safety
// test and the per-type benchmark.

#include "elem/RenderHelpers.h"

#include <string>

namespace elem::test {

inline js::Array events(const char* timeKey) { return js::Array {js::Object {{timeKey, 0}, {"value", 1}}, js::Object {{timeKey, 2}, {"value", 0}}}; }

// Properties that give each type something to do.
inline js::Object propsFor(const std::string& type)
{
    if (type == "in")
        return {{"channel", 2}};
    if (type == "seq" || type == "seq2")
        return {{"seq", js::Array {1, 2, 3}}};
    if (type == "sparseq")
        return {{"seq", events("tickTime")}, {"loop", js::Array {0, 3}}, {"interpolate", 1}, {"tickInterval", 0.01}};
    if (type == "sparseq2")
        return {{"seq", events("time")}, {"interpolate", 1}};
    if (type == "sampleseq" || type == "mc.sampleseq")
        return {{"seq", events("time")}, {"duration", 1}, {"path", "buffer"}};
    if (type == "sampleseq2" || type == "mc.sampleseq2")
        return {{"seq", events("time")}, {"duration", 1}, {"path", "buffer"}, {"stretch", 0.5}, {"shift", 5}};
    if (type == "sample" || type == "table" || type == "mc.table")
        return {{"path", "buffer"}, {"mode", "loop"}};
    if (type == "tapIn" || type == "tapOut")
        return {{"name", "tap"}};
    if (type == "delay")
        return {{"size", 100}};
    if (type == "sdelay")
        return {{"size", 10}};
    if (type == "rand")
        return {{"seed", 3}};
    if (type == "once")
        return {{"arm", true}};
    if (type == "maxhold")
        return {{"hold", 10}};
    if (type == "scope")
        return {{"size", 256}, {"channels", 2}};
    if (type == "root")
        return {{"channel", 0}};
    return {{"name", "node"}};
}

// The six children each node gets: a pulse train or a time ramp first (sequence and table types read
// time), then the other, then audio.
struct NodeTypeSources {
    explicit NodeTypeSources(GraphBatch& graph)
        : pulse(graph.op("le", {graph.op("phasor", {graph.constant(50)}), graph.constant(0.5)})),
          time(graph.op("phasor", {graph.constant(2)})),
          audio(graph.op("sin", {graph.op("mul", {graph.op("phasor", {graph.constant(440)}), graph.constant(6.28)})}))
    {
    }

    std::vector<Output> childrenFor(const std::string& type) const
    {
        const bool readsTime = type == "sparseq2" || type.find("sampleseq") != std::string::npos || type.find("table") != std::string::npos;
        return {readsTime ? time : pulse, readsTime ? pulse : time, audio, audio, audio, audio};
    }

    NodeId pulse, time, audio;
};

}  // namespace elem::test
