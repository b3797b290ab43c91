#pragma once

// The FUnknown half of an extension object that lives inside its owner (the extension manager) rather
// than on the heap. The count starts at 1, the owner's reference; the host's addRef/release move it, but
// the object is destroyed with its owner and never through the count, so a host that releases once too
// often cannot free it. queryInterface answers the interface's own IID and FUnknown's.
//
// Concrete objects declare a virtual destructor: its slots come after the interface's, so the host's
// view of the vtable is unchanged.
//
// Any thread: the count is atomic.

#include "HostInterfaces.h"

#include <atomic>

// Destroyed by its owner, never through an interface pointer; see HostInterfaces.h.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace korvex {

template <typename Interface>
class EmbeddedUnknown : public Interface {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override
    {
        if (object == nullptr)
            return Steinberg::kInvalidArgument;
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Interface::iid) || Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            addRef();
            *object = static_cast<Interface*>(this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return references.fetch_add(1, std::memory_order_relaxed) + 1; }
    Steinberg::uint32 PLUGIN_API release() override { return references.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    // The current count; 1 when the host holds nothing.
    Steinberg::uint32 referenceCount() const { return references.load(std::memory_order_acquire); }

protected:
    EmbeddedUnknown() = default;
    ~EmbeddedUnknown() = default;
    EmbeddedUnknown(const EmbeddedUnknown&) = delete;
    EmbeddedUnknown& operator=(const EmbeddedUnknown&) = delete;

private:
    std::atomic<Steinberg::uint32> references {1};
};

}  // namespace korvex

#pragma GCC diagnostic pop
