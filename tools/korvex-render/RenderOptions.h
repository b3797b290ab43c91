#pragma once

// Command line of korvex-render.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvex::tools {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TimedBatch {
    std::int64_t frame;  // applied before the first block starting at or after this frame
    std::string path;
};

struct RenderOptions {
    double sampleRate = 48000.0;                                  // --sample-rate
    int blockSize = 512;                                          // --block-size
    int channels = 2;                                             // --channels (1 or 2)
    std::int64_t frames = -1;                                     // --frames (default: one second)
    std::vector<std::pair<std::string, std::string>> resources;  // --resource KEY=FILE
    std::vector<TimedBatch> timedBatches;                         // --at FRAME FILE, sorted by frame
    std::string eventsPath;                                       // --events
    bool playing = false;                                         // --playing: the host plays, the graph follows it
    double bpm = 120.0;                                           // --bpm: the host's tempo
    bool keepGoing = false;                                       // --keep-going after a failed batch
    std::string outPath;                                          // --out (.wav or .f32)
    std::vector<std::string> batches;                             // applied before the first block
};

inline constexpr const char* renderUsage =
    "usage: korvex-render [--sample-rate 48000] [--block-size 512] [--channels 2] [--frames N]\n"
    "                     [--resource KEY=FILE]... [--at FRAME BATCH.json]... [--events OUT.jsonl]\n"
    "                     [--playing] [--bpm 120] [--keep-going] --out OUT.wav|OUT.f32 [BATCH.json]...\n";

// Throws UsageError for anything it cannot accept.
RenderOptions parseRenderOptions(const std::vector<std::string>& arguments);

}  // namespace korvex::tools
