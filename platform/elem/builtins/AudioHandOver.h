#pragma once

// Hands whole objects (sequences, delay lines, buffer references) from a node's setProperty on the
// message thread to its process on the audio thread, as a latest value: the audio thread only ever
// needs the newest one, so a send never fails for lack of room.
//
// The scheme: the message thread builds a fresh object (allocating here is fine) and publishes it
// through a LatestValueHandOver of shared references. A newer send replaces an older one the audio
// thread has not taken yet, and releases it here. At the top of process the audio thread adopts the
// newest object and keeps a plain pointer to it; the hand-over's reader slot holds the reference, and
// only the message thread ever assigns or clears a slot. So the audio thread never allocates, frees
// or drops a reference. The object the audio thread has moved past stays referenced until the next
// send or releaseStale (the runtime calls it before pruning shared resources and when it collects
// nodes), so whatever it refers to, a resource for example, is let go of on the message thread.

#include "../LatestValueHandOver.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace elem {

template <typename T>
class AudioHandOver {
public:
    // Message thread. A fresh object for the caller to fill and send.
    std::shared_ptr<T> acquire() const { return std::make_shared<T>(); }

    // Message thread. Hands the object over; one the audio thread never took is released here.
    void send(std::shared_ptr<T> object) { objectsToAudio.publish(std::move(object)); }

    // Message thread. Releases the object the audio thread has moved past, if nothing newer has
    // released it yet.
    void releaseStale() { objectsToAudio.releaseStale(); }

    // Audio thread: no locks, no allocation, no freeing. Points active at the newest object sent, if
    // there is one since the last call, and returns whether it did. The object stays alive at least
    // until the next call.
    template <typename U>
        requires std::is_convertible_v<T*, U*>
    bool receive(U*& active) noexcept
    {
        if (! objectsToAudio.adoptLatest())
            return false;
        active = objectsToAudio.readerValue().get();
        return true;
    }

private:
    LatestValueHandOver<std::shared_ptr<T>> objectsToAudio;
};

}  // namespace elem
