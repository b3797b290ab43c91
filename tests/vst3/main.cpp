// Each test runs in a process of its own with a keyring of its own (with-keyring.sh). The process log
// goes to a throw-away folder that the tests read back.

#include "LogFolder.h"

#include <support/Logger.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    korvex::setUpLogging(korvex::test::logFolder());
    const auto result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(korvex::test::logFolder(), ignored);
    return result;
}
