#include "SharedResource.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace elem {

namespace {

// A decoded file is tens of megabytes per channel. Every fresh 4 KiB page costs a fault when first
// written, which for such a buffer takes longer than copying it; on Linux the channels of large
// buffers therefore ask for transparent huge pages before they are filled. Advice only.
void adviseHugePages([[maybe_unused]] const float* data, [[maybe_unused]] std::size_t count)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t worthIt = std::size_t {4} << 20;
    constexpr std::uintptr_t page = 4096;
    const std::size_t bytes = count * sizeof(float);
    if (data == nullptr || bytes < worthIt)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

AudioBufferResource::AudioBufferResource(std::span<const BufferView> views)
{
    const std::size_t length = views.empty() ? 0 : views.front().size();
    channels.reserve(views.size());
    for (const auto& view : views) {
        // Written once: the copy itself touches each page first, with no zeroing pass before it.
        auto& channel = channels.emplace_back();
        channel.reserve(length);
        adviseHugePages(channel.data(), length);
        channel.assign(view.begin(), view.begin() + static_cast<std::ptrdiff_t>(std::min(length, view.size())));
        channel.resize(length, 0.0f);
    }
}

AudioBufferResource::AudioBufferResource(std::vector<std::vector<float>>&& channelsToTake) : channels(std::move(channelsToTake))
{
    for (auto& channel : channels)
        channel.resize(channels.front().size(), 0.0f);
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
