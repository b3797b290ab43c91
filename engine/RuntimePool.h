#pragma once

// Owns every runtime the processor builds, so that none is ever destroyed on the audio thread.
//
// The audio thread and the hand-over queue hold runtimes by shared reference too; a slot whose runtime
// nobody but the pool references (use count 1) is free, and reusing it destroys the old runtime here,
// on the message thread. Slots are never removed: the list grows only while every runtime is in use.

#include <elem/Runtime.h>

#include <atomic>
#include <memory>
#include <vector>

namespace korvex {

class RuntimePool {
public:
    // Message thread. Builds a runtime in the first free slot, or in a new one.
    std::shared_ptr<elem::Runtime> acquireRuntime(double sampleRate, int blockSize)
    {
        for (auto& slot : slots) {
            if (slot.use_count() == 1) {
                // Pairs with the release of the last other reference (the audio thread's), so the
                // audio thread's last reads of the runtime happen before it is destroyed here.
                std::atomic_thread_fence(std::memory_order_acquire);
                slot.reset();
                slot = std::make_shared<elem::Runtime>(sampleRate, blockSize);
                return slot;
            }
        }
        return slots.emplace_back(std::make_shared<elem::Runtime>(sampleRate, blockSize));
    }

    // Message thread.
    std::size_t size() const { return slots.size(); }
    const std::vector<std::shared_ptr<elem::Runtime>>& getSlots() const { return slots; }

private:
    std::vector<std::shared_ptr<elem::Runtime>> slots;
};

}  // namespace korvex
