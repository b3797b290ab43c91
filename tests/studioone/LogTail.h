#pragma once

// What the process log gained while a test ran: a test checks only its own lines, whatever earlier
// tests in the same process wrote before it.

#include <support/Logger.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korvex::test {

class LogTail {
public:
    // Sets up the process log (once per process) and marks its current end.
    LogTail()
    {
        setUpLogging();
        start = size();
    }

    // Everything written since construction; the whole file once it has rotated meanwhile.
    std::string appended() const
    {
        std::ifstream in(file(), std::ios::binary);
        if (size() >= start)
            in.seekg(static_cast<std::streamoff>(start));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static std::filesystem::path file() { return defaultLogDirectory() / "log.txt"; }
    static std::uintmax_t size()
    {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(file(), error);
        return error ? 0 : bytes;
    }

    std::uintmax_t start = 0;
};

}  // namespace korvex::test
