#pragma once

namespace korvex {

// What an event-bus observer asks for after handling a publication.
enum class ObserverStatus {
    Keep = 0,         // stay subscribed
    Unsubscribe = 1,  // remove this observer after the current call
};

}  // namespace korvex
