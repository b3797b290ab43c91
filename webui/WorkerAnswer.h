#pragma once

// Page work that runs off the message thread: a job on an editor's worker pool computes the answer,
// and the answer settles the page's call on the message thread, only while the editor still exists.
//
// Whatever the work throws stays inside the job (an exception leaving a pool thread would end the
// host): the call is rejected with the exception's text instead.

#include "BindingValue.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <exception>
#include <string>
#include <utility>

namespace korvex {

// What a job answers: a result, or a non-empty error text that rejects the call.
struct WorkerAnswer {
    BindingValue result;
    std::string error;
};

// The rejection text of work that failed without a text of its own (an exception that is not a standard
// one, or one whose message is empty): an empty text would resolve the call as if it had succeeded.
inline constexpr const char* workerFailedError = "The native operation failed without giving a reason";

// Any thread. Runs work and turns what it throws into a rejection.
template <typename Work>
WorkerAnswer runCatching(Work& work) noexcept
{
    try {
        try {
            return work();
        } catch (const std::exception& failure) {
            const std::string text = failure.what();
            return {{}, text.empty() ? workerFailedError : text};
        }
    } catch (...) {
        return {{}, workerFailedError};
    }
}

// Message thread. Queues work (a copyable callable returning a WorkerAnswer) on pool; its answer reaches
// completion on the message thread unless owner has been deleted by then (the pool waits for running
// jobs when the editor closes, but the answers they queue arrive after it is gone).
template <typename Work>
void answerFromWorker(juce::ThreadPool& pool, juce::Component::SafePointer<juce::Component> owner, BindingCompletion completion, Work work)
{
    pool.addJob([owner = std::move(owner), completion = std::move(completion), work = std::move(work)]() mutable {
        WorkerAnswer answer = runCatching(work);
        try {
            juce::MessageManager::callAsync([owner, completion, answer = std::move(answer)] {
                if (owner != nullptr)
                    completion(answer.result, answer.error);
            });
        } catch (...) {
            // No memory to queue the answer: the call stays unsettled, and the host keeps running.
        }
    });
}

}  // namespace korvex
