#pragma once

// Command line of korvex-host.

#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::host {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct HostOptions {
    std::string bundlePath;       // --bundle (default: ~/.vst3/Korvex.vst3)
    double sampleRate = 48000.0;  // --sample-rate
    int blockSize = 512;          // --block-size
    double seconds = 8.0;         // --seconds: length of the rendered output
    double bpm = 120.0;           // --bpm: the host's tempo
    bool playing = false;         // --playing: the host transport plays from the first block
    bool realtime = false;        // --realtime: pace the blocks to the wall clock instead of rendering offline
    std::string distPath;         // --dist: run with this front end in a copy of the bundle
    std::string pageScriptPath;   // --page-script: run instead of the demo sequence
    std::string outPath;          // --out (.wav, 32-bit float)
    std::string screenshotPath;   // --screenshot (.png)
    std::string eventsPath;       // --events (.jsonl): the page calls the page received
    double pageTimeoutSeconds = 60.0;  // --page-timeout: how long the page may take to get ready or finish a step
};

inline constexpr const char* hostUsage =
    "usage: korvex-host [--bundle PATH] [--sample-rate 48000] [--block-size 512] [--seconds N] [--bpm 120]\n"
    "                   [--playing] [--realtime] [--dist DIR] [--page-script FILE.js] [--out OUT.wav]\n"
    "                   [--screenshot OUT.png] [--events OUT.jsonl] [--page-timeout SECONDS]\n";

// Throws UsageError for anything it cannot accept.
HostOptions parseHostOptions(const std::vector<std::string>& arguments);

}  // namespace korvex::host
