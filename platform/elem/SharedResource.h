#pragma once

// Named, immutable resources shared between the runtime's nodes (decoded audio, tap buffers).
// Resources are shared by reference count; the map owns one reference and nodes own the others.

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elem {

using BufferView = std::span<const float>;

class SharedResource {
public:
    virtual ~SharedResource() = default;
    virtual std::size_t numChannels() const = 0;
    virtual std::size_t numSamples() const = 0;
    // An empty view for a channel at or beyond numChannels().
    virtual BufferView getChannelData(std::size_t channel) const = 0;
};

using SharedResourcePtr = std::shared_ptr<const SharedResource>;

// Planar float channels of equal length, copied in at construction.
class AudioBufferResource : public SharedResource {
public:
    // One channel per view; every channel takes the length of the first.
    explicit AudioBufferResource(std::span<const BufferView> channels);
    // Takes the channels over without copying them; every channel takes the length of the first.
    explicit AudioBufferResource(std::vector<std::vector<float>>&& channels);
    // numChannels channels of numSamples zeros.
    AudioBufferResource(std::size_t numChannels, std::size_t numSamples);

    std::size_t numChannels() const override { return channels.size(); }
    std::size_t numSamples() const override { return channels.empty() ? 0 : channels.front().size(); }
    BufferView getChannelData(std::size_t channel) const override;

    // For resources written in place by their single owner (feedback taps): the audio thread writes,
    // never resizes.
    float* getWritableChannelData(std::size_t channel) const;

private:
    mutable std::vector<std::vector<float>> channels;
};

// Name -> resource. Names are exact byte strings. Not synchronised: its owner serialises access.
class SharedResourceMap {
public:
    // Inserts only when the name is absent; returns whether it inserted (an existing entry stays).
    bool add(std::string_view name, SharedResourcePtr resource);
    bool has(std::string_view name) const;
    // Null when absent.
    SharedResourcePtr get(std::string_view name) const;
    // Erases every entry that nothing but the map references.
    void prune();
    void erase(std::string_view name);
    std::vector<std::string> keys() const;
    std::size_t size() const { return resources.size(); }

    auto begin() const { return resources.begin(); }
    auto end() const { return resources.end(); }

private:
    std::map<std::string, SharedResourcePtr, std::less<>> resources;
};

}  // namespace elem
