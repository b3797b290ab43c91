#pragma once

// One media load for the host: asks the delegate for the media behind a URL and copies it into the
// host's stream in chunks, reporting progress. Reference counted like the handler that creates it
// (one reference for the creator, deleted at 0; queryInterface answers IMediaProtocolClient's IID only).
//
// Any thread: loadMedia blocks the host's calling thread for the whole load.

#include "MediaProtocolDelegate.h"

#include <studioone/HostInterfaces.h>

#include <atomic>
#include <cstddef>
#include <memory>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace juce {

class JuceMediaProtocolClient final : public korvex::host::IMediaProtocolClient {
public:
    // Bytes read from the media and written to the host's stream at a time.
    static constexpr std::size_t chunkBytes = 512;
    // loadMedia's result when no media could be obtained.
    static constexpr Steinberg::tresult noMedia = 1;

    explicit JuceMediaProtocolClient(std::shared_ptr<MediaProtocolDelegate> delegate);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // 0 once the media is written completely; noMedia without a delegate or media; otherwise the result
    // of the output's write that refused a chunk (what was written before stays written). progress may
    // be null; it gets 1 - remaining / total after every chunk, 0 when the media cannot tell its length.
    Steinberg::tresult PLUGIN_API loadMedia(const korvex::host::TChar* url, Steinberg::IBStream* output,
                                            korvex::host::IMediaProtocolProgress* progress) override;

private:
    ~JuceMediaProtocolClient() = default;

    const std::shared_ptr<MediaProtocolDelegate> delegate;
    std::atomic<Steinberg::uint32> references {1};
};

}  // namespace juce

#pragma GCC diagnostic pop
