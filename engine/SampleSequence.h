#pragma once

// The note list of a sequence node: event time in beats -> value, where a value within 1e-6 of 1 is a
// note-on and anything else a note-off. Filled on the message thread from the page's "seq" array.

#include <elem/Value.h>

#include <cmath>
#include <map>
#include <stdexcept>

namespace korvex {

struct SampleSequence {
    std::map<double, float> events;

    static bool isNoteOn(float value) { return std::abs(static_cast<double>(value) - 1.0) <= 1e-6; }

    // Message thread. Reads "value" then "time" of every element; the first event at a time wins.
    // Throws std::bad_variant_access for an element or member of the wrong kind and std::out_of_range
    // ("invalid map<K, T> key") for a missing member; events is then left partly filled.
    void assign(const elem::js::Array& elements)
    {
        events.clear();
        for (const elem::js::Value& element : elements) {
            const elem::js::Object& object = element.getObject();
            const double value = member(object, "value").getNumber();
            const double time = member(object, "time").getNumber();
            events.emplace(time, static_cast<float>(value));
        }
    }

private:
    static const elem::js::Value& member(const elem::js::Object& object, const char* key)
    {
        const auto it = object.find(key);
        if (it == object.end())
            throw std::out_of_range("invalid map<K, T> key");
        return it->second;
    }
};

}  // namespace korvex
