#pragma once

// Owner of the objects that connect the plug-in to its host's extension services; the processor hands
// it to the VST3 wrapper as its client extensions. It holds nothing yet: the host-specific services are
// attached as they are built.

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvex {

class ExtensionManager : public juce::VST3ClientExtensions {
public:
    ExtensionManager() = default;
    ~ExtensionManager() override = default;
};

}  // namespace korvex
