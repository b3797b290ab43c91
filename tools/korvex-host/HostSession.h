#pragma once

// A korvex-host run: load the bundle, prepare it, open its editor, wait for the page to say it is
// ready, run a page script (the demo front end's demo sequence by default) in step with the rendered
// audio, then write the output, the page calls and a screenshot, and print a summary.
//
// The page script runs as the body of an async function with one argument, `host` (also the page
// global `korvexHost`): its sampleRate, blockSize, bpm, playing and seconds, `time` (host seconds
// rendered so far), `assetUrl(path)` (a file URL of a file in the bundle's front-end folder) and
// `until(seconds)`, which resolves once the host has rendered up to that time. Between two such waits
// no audio is rendered, so whatever the script does in between (loading, applying a graph) takes
// effect at the first block at or after the time it waited for: the output is the same on a busy
// machine as on an idle one. The script fails by throwing; its return value is printed.
//
// Threads: message thread.

#include "HostOptions.h"

namespace korvex::host {

// Returns the process's exit status: 0 when everything worked, 1 otherwise (reasons on stderr).
int runHostSession(const HostOptions& options);

// The script that runs the demo front end's demo sequence, the page function `runDemoSequence(host)`.
inline constexpr const char* demoSequenceScript = "return await globalThis.runDemoSequence(host);";

}  // namespace korvex::host
