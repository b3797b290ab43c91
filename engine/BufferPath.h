#pragma once

// The "path" property of the system's sample nodes: a String naming a loaded buffer, whose reference
// travels to the audio thread through the node's buffer hand-over. The newest path wins: one the audio
// thread has not taken yet is replaced, and released here.

#include <elem/GraphNode.h>
#include <elem/builtins/AudioHandOver.h>
#include <elem/builtins/ResourceHandOver.h>

namespace korvex {

// Message thread. 5 for a non-String, 6 for a name with no buffer, else 0.
inline int sendBufferPath(elem::AudioHandOver<elem::ResourceHandle>& buffersToAudio, const elem::SharedResourceMap& resources,
                          const elem::js::Value& path)
{
    if (! path.isString())
        return elem::ReturnCode::invalidPropertyType;
    auto resource = resources.get(path.getString());
    if (! resource)
        return elem::ReturnCode::invalidPropertyValue;
    auto handle = buffersToAudio.acquire();
    handle->resource = std::move(resource);
    buffersToAudio.send(std::move(handle));
    return elem::ReturnCode::ok;
}

}  // namespace korvex
