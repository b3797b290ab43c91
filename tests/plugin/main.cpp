// Tests of the plug-in shell run with JUCE initialised, as inside a host.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    // Every processor sets up the process log in the user's temporary folder; keep it in a throw-away
    // system temporary folder rather than the machine's.
    std::string temporary = (std::filesystem::temp_directory_path() / "korvex-plugin-tests-XXXXXX").string();
    if (::mkdtemp(temporary.data()) == nullptr)
        return 1;
    ::setenv("TMPDIR", temporary.c_str(), 1);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(temporary, ignored);
    return result;
}
