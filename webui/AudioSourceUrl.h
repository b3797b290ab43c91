#pragma once

// Where "__loadAudioResource__" reads a source URL from: a local file for a "file" URL, the network for
// an http or https URL, nowhere for anything else. A pure function of the URL's text, on any thread.

#include <string>
#include <string_view>

namespace korvex {

struct AudioSourceLocation {
    enum class Kind { unsupported, localFile, web };
    Kind kind = Kind::unsupported;
    std::string path;  // localFile: the path the URL names, as the file system's bytes
};

AudioSourceLocation locateAudioSource(std::string_view url);

}  // namespace korvex
