#pragma once

// What the service binding tests run in, set up once by main before JUCE starts: a throw-away home and
// temporary folder, a stand-in xdg-open first on PATH that records its arguments, and an X server of
// the run's own (Xvfb) for the plug-in's window. The browser itself stays headless.

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::test {

// The home folder of the run (with-keyring.sh's throw-away one, or a temporary folder).
const std::filesystem::path& testHome();

// Every run of the stand-in xdg-open so far, each as its argument list (argv[1] onwards).
std::vector<std::vector<std::string>> openerRuns();

// Whether the run has an X server (DISPLAY points at it).
bool hasDisplay();

}  // namespace korvex::test
