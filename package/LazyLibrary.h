#pragma once

// A shared library of the desktop opened at run time by its stable name, for the release package's
// module: it links no library that a distribution might lack or name differently (libcurl, libsecret,
// libmpg123), and defines their functions itself, each forwarding to the library when it is there. When
// it is not, the log says once what fails without it, and each function answers as the library would on
// failure, so the caller's own error path runs.
//
// Threads: any; the library is opened once, on first use.

#include <string>

namespace korvex::package {

class LazyLibrary {
public:
    // soname: as the distributions install it ("libcurl.so.4"); withoutIt: what fails when it is missing.
    constexpr LazyLibrary(const char* soname, const char* withoutIt) : soname(soname), withoutIt(withoutIt) {}

    // Any thread. The function's address, or nullptr when the library or the function is missing.
    void* find(const char* name);

    // Any thread. Whether the library could be opened.
    bool isAvailable();

    // What a caller reports when the library is missing: "<soname> is not installed: <withoutIt>".
    std::string missingText() const;

private:
    void* open();

    const char* soname;
    const char* withoutIt;
};

}  // namespace korvex::package

// The real function `name` from `library`, typed as the header declares it; nullptr when missing.
#define KORVEX_LAZY_FUNCTION(library, name) reinterpret_cast<decltype(&name)>((library).find(#name))
