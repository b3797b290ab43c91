#pragma once

// The harness's window into the page of the plug-in it hosts, at the level of the browser's debugging
// protocol. Nothing in the plug-in knows about it.
//
// The plug-in starts Chromium with posix_spawn, its debugging pipe on descriptors 3 and 4. korvex-host
// defines posix_spawn itself (the executable's definition comes first in the lookup of every module it
// loads), and while a relay is set up it starts a copy of itself in relay mode in Chromium's place, with
// the plug-in's own descriptors, process group and signal settings. The relay starts the real Chromium
// on a pipe of its own and passes every message through unchanged; besides, it connects to the harness
// over a Unix socket in the harness's private folder and
//   - forwards the harness's own commands to the browser (ids moved above everything the plug-in uses)
//     and returns their replies and the events of the sessions the harness attached, which the plug-in
//     never sees;
//   - sends the harness a copy of every script the plug-in runs in a page ("Relay.pageScript") and of
//     every call the page makes to the plug-in ("Relay.bindingCalled").
// Without the harness's socket the relay is a plain pass-through. It exits with Chromium's status once
// Chromium has closed its end, so the plug-in sees the same process lifetime and exit codes.

#include <string>

namespace korvex::host {

// The first argument that selects relay mode: korvex-host --devtools-relay SOCKET EXECUTABLE ARGS...
inline constexpr const char* devToolsRelayFlag = "--devtools-relay";

// Ids of the harness's commands travel shifted by this much, above any id the plug-in reaches (at its
// rate of page calls, after years) and within the 32-bit ids the browser accepts.
inline constexpr long long harnessCommandIdBase = 1'000'000'000LL;

// Relay mode, before anything else in main: arguments after the flag. Returns the exit status.
int runDevToolsRelay(int argc, char** argv);

// Any thread. Routes the plug-in's browser launches through a relay that connects to socketPath; an
// empty path routes them straight to Chromium again.
void routeBrowserLaunchesThroughRelay(const std::string& relayExecutable, const std::string& socketPath);

}  // namespace korvex::host
