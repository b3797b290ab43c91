// Tests of the host integration, run with JUCE initialised so the test thread is the message thread.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    // The captures folder lives in the user's private temporary folder. Keep it in a throw-away folder
    // whose name is not ASCII, as a user name in the path often is, so every capture path crosses the
    // UTF-16 boundary with characters outside ASCII.
    std::string temporary = (std::filesystem::temp_directory_path() / "korvex-studioone-tests-J\xC3\xBCrgen-\xE6\x97\xA5-XXXXXX").string();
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
