// The loading tests run with JUCE initialised: completions come back through its message queue.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    // Every processor sets up the process log in the user's temporary folder; keep it in a throw-away one.
    std::string temporary = (std::filesystem::temp_directory_path() / "korvex-loading-tests-XXXXXX").string();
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
