#pragma once

// A callback object the host is handed (a mixdown receiver, a selection or update observer, a URL
// handler): a small heap object that forwards each host call to its target while the target lives.
// The host may keep it, and call it, after the plug-in instance is gone; it then does nothing, and it
// is freed when the host lets go of it. The target's owner holds one reference and disconnects it
// before the target goes.
//
// Reference counted in the COM way: created with one reference (the owner's), deleted at 0;
// queryInterface answers the interface's own IID and FUnknown's. Forwarded calls run on the host's
// calling thread under the message-manager lock (HostCallLock.h); disconnecting takes the same lock,
// so a call either reaches a live target or nothing.

#include "HostCallLock.h"
#include "HostInterfaces.h"

#include <atomic>

// Deleted through its own virtual destructor in release(); see HostInterfaces.h.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace korvex {

template <typename Interface, typename Target>
class HostCallback : public Interface {
public:
    explicit HostCallback(Target& target) : target(&target) {}

    // Any thread.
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
    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto remaining = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0)
            delete this;
        return remaining;
    }

    // Any thread; the owner calls it before its target goes. The host's later calls reach nothing.
    void disconnect()
    {
        runWithMessageManagerLock([this] { target.store(nullptr, std::memory_order_release); });
    }

protected:
    virtual ~HostCallback() = default;

    // The host's calling thread: runs call(target) under the lock while the target lives.
    template <typename Call>
    void forward(Call&& call)
    {
        runWithMessageManagerLock([this, &call] {
            if (auto* live = target.load(std::memory_order_acquire))
                call(*live);
        });
    }

private:
    // Cleared under the lock; atomic as well for the calls that run without one once JUCE has wound down.
    std::atomic<Target*> target;
    std::atomic<Steinberg::uint32> references {1};
};

}  // namespace korvex

#pragma GCC diagnostic pop
