#include "SharedResource.h"

#include <algorithm>

namespace elem {

AudioBufferResource::AudioBufferResource(std::span<const BufferView> views)
{
    const std::size_t length = views.empty() ? 0 : views.front().size();
    channels.reserve(views.size());
    for (const auto& view : views) {
        auto& channel = channels.emplace_back(length, 0.0f);
        std::copy_n(view.begin(), std::min(length, view.size()), channel.begin());
    }
}

AudioBufferResource::AudioBufferResource(std::size_t numChannels, std::size_t numSamples)
    : channels(numChannels, std::vector<float>(numSamples, 0.0f))
{
}

BufferView AudioBufferResource::getChannelData(std::size_t channel) const
{
    if (channel >= channels.size())
        return {};
    return {channels[channel].data(), channels[channel].size()};
}

float* AudioBufferResource::getWritableChannelData(std::size_t channel) const
{
    return channel < channels.size() ? channels[channel].data() : nullptr;
}

bool SharedResourceMap::add(std::string_view name, SharedResourcePtr resource)
{
    return resources.try_emplace(std::string(name), std::move(resource)).second;
}

bool SharedResourceMap::has(std::string_view name) const
{
    return resources.find(name) != resources.end();
}

SharedResourcePtr SharedResourceMap::get(std::string_view name) const
{
    const auto it = resources.find(name);
    return it == resources.end() ? nullptr : it->second;
}

void SharedResourceMap::prune()
{
    std::erase_if(resources, [](const auto& entry) { return entry.second.use_count() == 1; });
}

void SharedResourceMap::erase(std::string_view name)
{
    if (const auto it = resources.find(name); it != resources.end())
        resources.erase(it);
}

std::vector<std::string> SharedResourceMap::keys() const
{
    std::vector<std::string> names;
    names.reserve(resources.size());
    for (const auto& entry : resources)
        names.push_back(entry.first);
    return names;
}

}  // namespace elem
