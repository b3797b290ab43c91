#include "ProcessorFixture.h"

#include <support/Logger.h>
#include <support/UserTempFolder.h>

#include <filesystem>
#include <fstream>

using namespace korvex;
using namespace korvex::test;
namespace fs = std::filesystem;

// main() points the system temporary folder at a throw-away one, so this is the real product path.
TEST_F(ProcessorFixture, ConstructionSetsUpTheProcessLogOnceInTheUserTempFolder)
{
    const auto logger = processLogger();
    ASSERT_NE(logger, nullptr);
    const fs::path logs = userTempFolder() / "logs";
    logging::info("processor constructed");
    EXPECT_TRUE(fs::exists(logs / "log.txt"));

    // A file named logs is replaced by a folder at the next construction, which keeps the logger.
    fs::remove_all(logs);
    std::ofstream(logs) << "in the way";
    const auto second = createIntegrationProcessor();
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_EQ(processLogger(), logger);
}
