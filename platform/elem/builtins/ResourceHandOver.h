#pragma once

// The "path" property shared by the nodes that read loaded audio ("sample", "table", "sampleseq" and
// their multichannel forms): a String naming an entry of the shared-resource map. The resource
// reference reaches the audio thread wrapped in a pooled handle, so that whatever the audio thread
// lets go of is still held by the pool, and the resource itself is released on the message thread
// even if the map has pruned it meanwhile.

#include "../GraphNode.h"
#include "AudioHandOver.h"

#include <memory>

namespace elem {

struct ResourceHandle {
    SharedResourcePtr resource;
};

// Message thread. 5 for a non-String, 6 for a name the map does not hold, 7 when 31 resources are still
// waiting for the audio thread; 0 once the resource is on its way.
inline int sendResource(AudioHandOver<ResourceHandle>& handOver, const SharedResourceMap& resources, const js::Value& path)
{
    if (! path.isString())
        return ReturnCode::invalidPropertyType;
    SharedResourcePtr resource = resources.get(path.getString());
    if (! resource)
        return ReturnCode::invalidPropertyValue;
    auto handle = handOver.acquire([](ResourceHandle& h) { h.resource.reset(); });
    handle->resource = std::move(resource);
    return handOver.send(std::move(handle)) ? ReturnCode::ok : ReturnCode::invariantViolation;
}

}  // namespace elem
