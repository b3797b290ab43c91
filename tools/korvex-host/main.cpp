// korvex-host: a command-line VST3 host for demos and tests. It loads the built Korvex.vst3 the way a
// DAW does, runs a page script (the demo front end's demo sequence by default) in the plug-in's page,
// and writes the audio, the page calls and a screenshot.
//
//   korvex-host [--bundle PATH] [--sample-rate 48000] [--block-size 512] [--seconds N] [--bpm 120]
//               [--playing] [--realtime] [--dist DIR] [--page-script FILE.js] [--out OUT.wav]
//               [--screenshot OUT.png] [--events OUT.jsonl] [--page-timeout SECONDS]

#include "DevToolsRelay.h"
#include "HostOptions.h"
#include "HostSession.h"
#include "X11Setup.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    // A copy of this program stands between the plug-in and its browser (see DevToolsRelay.h).
    if (argc > 1 && std::strcmp(argv[1], korvex::host::devToolsRelayFlag) == 0)
        return korvex::host::runDevToolsRelay(argc - 2, argv + 2);

    // Before any editor, and before any other thread talks to X.
    korvex::host::prepareX11ForPluginEditors();

    try {
        const auto options = korvex::host::parseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
        return korvex::host::runHostSession(options);
    } catch (const korvex::host::UsageError& e) {
        std::cerr << "korvex-host: " << e.what() << "\n" << korvex::host::hostUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "korvex-host: " << e.what() << "\n";
        return 1;
    }
}
