#pragma once

// Hands whole objects (sequences, delay lines, buffer references) from a node's setProperty on the
// message thread to its process on the audio thread, without the audio thread ever allocating or
// freeing.
//
// The scheme: the message thread owns a pool of shared objects. To send a value it takes a pooled
// object that nobody else holds (use_count 1: only the pool), fills it (allocating here is fine) and
// pushes a reference into a 32-slot SpscQueue. At the top of process the audio thread pops every
// queued reference and keeps the newest as its active object; the references it drops are never the
// last ones, because the pool still holds every object. An object comes back into use once the audio
// thread has moved past it and its use_count falls back to 1. The pool only grows while objects are
// in flight (at most 31 queued plus the active one), and objects die with the node, on the message
// thread.
//
// A full queue refuses the send: the caller learns of it and the audio thread keeps what it had.

#include "../SpscQueue.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace elem {

template <typename T>
class AudioHandOver {
public:
    static constexpr std::size_t queueSlots = 32;  // 31 objects in flight at most

    // Message thread. A pooled object no other thread holds, ready to be overwritten by the caller.
    // Free objects are handed to recycle first, so they drop what they referred to (for example a
    // shared resource) here rather than keep it alive.
    template <typename Recycle>
    std::shared_ptr<T> acquire(Recycle&& recycle)
    {
        std::shared_ptr<T> free;
        for (auto& object : pool) {
            if (object.use_count() != 1)
                continue;
            // Pairs with the release in the audio thread's reference drop: its last reads of the
            // object happen before we write to it.
            std::atomic_thread_fence(std::memory_order_acquire);
            recycle(*object);
            if (! free)
                free = object;
        }
        if (! free)
            free = pool.emplace_back(std::make_shared<T>());
        return free;
    }

    std::shared_ptr<T> acquire()
    {
        return acquire([](T&) {});
    }

    // Message thread. Queues a filled object; false (nothing sent) when 31 objects are still waiting.
    bool send(std::shared_ptr<T> object) { return objectsToAudio.push(std::move(object)); }

    // Audio thread: no locks, no allocation, no freeing. Moves the newest queued object, if any, into
    // active and returns whether it did; superseded objects go back to the pool by being released.
    bool receive(std::shared_ptr<T>& active) noexcept
    {
        bool received = false;
        for (std::shared_ptr<T> next; objectsToAudio.pop(next);) {
            active = std::move(next);
            received = true;
        }
        return received;
    }

    // ---------------------------------------------------------------------------------------------
    std::size_t poolSize() const { return pool.size(); }  // message thread, for tests

private:
    std::vector<std::shared_ptr<T>> pool;  // message thread only
    SpscQueue<std::shared_ptr<T>, queueSlots> objectsToAudio;
};

}  // namespace elem
