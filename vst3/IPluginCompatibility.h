#pragma once

// The VST3 plug-in compatibility interface, declared here from its published contract (the SDK that
// JUCE 7 carries predates it). Its IID is kept in COM byte layout like the host extension interfaces.

#include <studioone/HostInterfaces.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace korvex::host {

class IPluginCompatibility : public FUnknown {
public:
    // Writes the JSON description of the classes this module's components replace.
    virtual tresult PLUGIN_API getCompatibilityJSON(Steinberg::IBStream* stream) = 0;

    static constexpr TUID iid = KORVEX_COM_IID(0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);
};

}  // namespace korvex::host

#pragma GCC diagnostic pop
