#include "JuceMediaProtocolClient.h"

#include <studioone/HostText.h>

#include <array>
#include <utility>

namespace juce {

JuceMediaProtocolClient::JuceMediaProtocolClient(std::shared_ptr<MediaProtocolDelegate> delegate)
    : delegate(std::move(delegate))
{
}

Steinberg::tresult PLUGIN_API JuceMediaProtocolClient::queryInterface(const Steinberg::TUID iid, void** object)
{
    if (object == nullptr)
        return Steinberg::kInvalidArgument;
    if (Steinberg::FUnknownPrivate::iidEqual(iid, IMediaProtocolClient::iid)) {
        addRef();
        *object = static_cast<IMediaProtocolClient*>(this);
        return Steinberg::kResultOk;
    }
    *object = nullptr;
    return Steinberg::kNotImplemented;
}

Steinberg::uint32 PLUGIN_API JuceMediaProtocolClient::addRef()
{
    return references.fetch_add(1, std::memory_order_relaxed) + 1;
}

Steinberg::uint32 PLUGIN_API JuceMediaProtocolClient::release()
{
    const auto remaining = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0)
        delete this;
    return remaining;
}

Steinberg::tresult PLUGIN_API JuceMediaProtocolClient::loadMedia(const korvex::host::TChar* url, Steinberg::IBStream* output,
                                                                 korvex::host::IMediaProtocolProgress* progress)
{
    const auto urlText = String::fromUTF8(korvex::toUtf8(url).c_str());
    if (delegate == nullptr)
        return noMedia;
    // Nothing to write into: refuse before the delegate spends anything on obtaining the media.
    if (output == nullptr)
        return Steinberg::kInvalidArgument;
    const auto input = delegate->createInputStream(urlText);
    if (input == nullptr)
        return noMedia;

    std::array<char, chunkBytes> chunk;
    while (!input->isExhausted()) {
        const auto bytesRead = input->read(chunk.data(), static_cast<int>(chunk.size()));
        if (bytesRead <= 0) {
            // A stream that stops delivering before its end lost its connection: the media is incomplete.
            if (bytesRead < 0 || !input->isExhausted())
                return noMedia;
            break;
        }
        if (const auto written = output->write(chunk.data(), bytesRead, nullptr); written != Steinberg::kResultOk)
            return written;
        if (progress != nullptr) {
            // A stream that cannot tell its length gives -1 for both, so 0.
            const auto total = static_cast<double>(input->getTotalLength());
            const auto remaining = static_cast<double>(input->getNumBytesRemaining());
            progress->setProgress(static_cast<float>(1.0 - remaining / total));
        }
    }
    // A download that ended short of the length it announced is not the media either.
    if (const auto total = input->getTotalLength(); total >= 0 && input->getPosition() < total)
        return noMedia;
    return Steinberg::kResultOk;
}

}  // namespace juce
