#pragma once

// The VST3 plug-in compatibility interface, declared here from its published contract (the SDK that
// JUCE 7 carries predates it). Its IID is declared from the published four words with the SDK's macro,
// like the SDK's own interfaces, so it has the layout the SDK's hosts and validator ask with; the FUID
// is defined in JucePluginCompatibility.cpp.

#include <studioone/HostInterfaces.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace korvex::host {

class IPluginCompatibility : public FUnknown {
public:
    // Writes the JSON description of the classes this module's components replace.
    virtual tresult PLUGIN_API getCompatibilityJSON(Steinberg::IBStream* stream) = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)

}  // namespace korvex::host

#pragma GCC diagnostic pop
