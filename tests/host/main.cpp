// The plug-in as a DAW meets it: the built bundle loaded through JUCE's VST3 hosting, in a process of
// its own with JUCE and X11 set up as a console host must. The binary doubles as the relay between the
// plug-in and its browser (see tools/korvex-host/DevToolsRelay.h).

#include <DevToolsRelay.h>
#include <X11Setup.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], korvex::host::devToolsRelayFlag) == 0)
        return korvex::host::runDevToolsRelay(argc - 2, argv + 2);
    korvex::host::prepareX11ForPluginEditors();
    testing::InitGoogleTest(&argc, argv);

    // The plug-in's log (temporary folder) and its browser profile (home folder) go to throw-away
    // folders rather than the machine's.
    std::string scratch = (std::filesystem::temp_directory_path() / "korvex-host-tests-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr)
        return 1;
    std::filesystem::create_directories(std::filesystem::path(scratch) / "home");
    std::filesystem::create_directories(std::filesystem::path(scratch) / "tmp");
    ::setenv("HOME", (scratch + "/home").c_str(), 1);
    ::setenv("TMPDIR", (scratch + "/tmp").c_str(), 1);
    // The browser quits with the last window, so the tests can count what a window leaves behind.
    ::setenv("KORVEX_BROWSER_KEEP_SECONDS", "0", 1);
    std::filesystem::permissions(std::filesystem::path(scratch) / "tmp", std::filesystem::perms::owner_all);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return result;
}
