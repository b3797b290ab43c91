#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace korvex::test {

// This process's log folder, under the temporary folder.
inline std::filesystem::path logFolder()
{
    static const auto folder = std::filesystem::temp_directory_path() / ("korvex-vst3-tests-" + std::to_string(::getpid()));
    return folder;
}

// Everything logged so far.
inline std::string loggedText()
{
    std::ifstream file(logFolder() / "log.txt", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace korvex::test
