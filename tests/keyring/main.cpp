// The keyring tests' entry point. The tests write to, and lock, the keyring of the session they run
// in, so they refuse to run outside the private session of with-keyring.sh. The same binary also
// serves as the "other process" of the cross-process tests (ChildProcess.h).

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], korvex::test::childFlag) == 0)
        return korvex::test::runAsChild(argc - 2, argv + 2);

    testing::InitGoogleTest(&argc, argv);
    const char* privateHome = std::getenv("KORVEX_TEST_KEYRING_HOME");
    const char* home = std::getenv("HOME");
    if (!GTEST_FLAG_GET(list_tests) &&
        (privateHome == nullptr || home == nullptr || std::strcmp(privateHome, home) != 0)) {
        std::cerr << "These tests change the session's keyring; run them through "
                     "tests/keyring/with-keyring.sh (ctest does).\n";
        return 1;
    }
    return RUN_ALL_TESTS();
}
