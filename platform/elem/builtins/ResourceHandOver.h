#pragma once

// The "path" property shared by the nodes that read loaded audio ("sample", "table", "sampleseq" and
// their multichannel forms): a String naming an entry of the shared-resource map. The resource
// reference reaches the audio thread wrapped in a handle sent through an AudioHandOver, so the
// resource itself is released on the message thread even if the map has pruned it meanwhile.

#include "../GraphNode.h"
#include "AudioHandOver.h"

#include <memory>

namespace elem {

struct ResourceHandle {
    SharedResourcePtr resource;
};

// Message thread. 5 for a non-String, 6 for a name the map does not hold; 0 once the resource is on
// its way.
inline int sendResource(AudioHandOver<ResourceHandle>& handOver, const SharedResourceMap& resources, const js::Value& path)
{
    if (! path.isString())
        return ReturnCode::invalidPropertyType;
    SharedResourcePtr resource = resources.get(path.getString());
    if (! resource)
        return ReturnCode::invalidPropertyValue;
    auto handle = handOver.acquire();
    handle->resource = std::move(resource);
    handOver.send(std::move(handle));
    return ReturnCode::ok;
}

}  // namespace elem
