#pragma once

// The wrapper's extension point for the host's media protocol: a delegate names the URL scheme it
// serves and turns a URL of that scheme into the media's bytes. JuceMediaProtocolHandler and
// JuceMediaProtocolClient hold one and do the host-facing work around it.
//
// Any thread: the host asks on threads of its own, and a load may run on several at once, so a delegate
// keeps no state between calls.

#include <juce_core/juce_core.h>

#include <memory>

namespace juce {

class MediaProtocolDelegate {
public:
    virtual ~MediaProtocolDelegate() = default;

    // The URL scheme served, without "://".
    virtual String getProtocolName() = 0;

    // The media behind url, or null when there is none. Blocks for as long as obtaining it takes.
    virtual std::unique_ptr<InputStream> createInputStream(const String& url) = 0;
};

}  // namespace juce
