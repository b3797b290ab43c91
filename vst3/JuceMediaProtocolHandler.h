#pragma once

// The media-protocol handler the module's factory creates: it tells the host which URL scheme it serves
// and makes a client for every media load. Reference counted in the COM way: created with one reference
// owned by the creator, deleted when the count reaches 0. queryInterface answers only
// IMediaProtocolHandler's IID (not FUnknown's); anything else is refused with kNotImplemented.
//
// Any thread.

#include "MediaProtocolDelegate.h"

#include <studioone/HostInterfaces.h>

#include <atomic>
#include <memory>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace juce {

class JuceMediaProtocolHandler final : public korvex::host::IMediaProtocolHandler {
public:
    // delegate may be null: the handler then names no protocol and its clients load nothing.
    explicit JuceMediaProtocolHandler(std::shared_ptr<MediaProtocolDelegate> delegate);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // The delegate's scheme as UTF-16, or null without a delegate. The text is made on the first call in
    // the process and kept for the module's lifetime, so the host may hold the pointer.
    const korvex::host::TChar* PLUGIN_API getProtocolName() override;
    // A new client sharing this handler's delegate, with one reference that the caller owns.
    korvex::host::IMediaProtocolClient* PLUGIN_API createClient() override;

private:
    ~JuceMediaProtocolHandler() = default;

    const std::shared_ptr<MediaProtocolDelegate> delegate;
    std::atomic<Steinberg::uint32> references {1};
};

}  // namespace juce

#pragma GCC diagnostic pop
