#pragma once

// Reading sequence properties ("seq" of the sequencers and sample sequencers) into the plain arrays
// their nodes hand to the audio thread. Message thread. Each reader fills `out` only when the whole
// value is valid and returns 0, or 5 for a value (or element) of the wrong kind; nothing here throws.

#include "../ReturnCode.h"
#include "../Value.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace elem {

// One event of a sparse sequence: a value that holds from its time on.
struct TimedValue {
    double time;
    float value;
};

// An Array of Numbers.
inline int readNumberSequence(const js::Value& value, std::vector<float>& out)
{
    if (! value.isArray())
        return ReturnCode::invalidPropertyType;
    const js::Array& items = value.getArray();
    for (const js::Value& item : items)
        if (! item.isNumber())
            return ReturnCode::invalidPropertyType;
    out.clear();
    out.reserve(items.size());
    for (const js::Value& item : items)
        out.push_back(static_cast<float>(item.getNumber()));
    return ReturnCode::ok;
}

// An Array of Objects with Number members "value" and timeKey, sorted by time; when two events share a
// time the first one listed wins. Integer ticks ("tickTime") are truncated towards zero.
inline int readTimedSequence(const js::Value& value, std::string_view timeKey, bool integerTimes, std::vector<TimedValue>& out)
{
    if (! value.isArray())
        return ReturnCode::invalidPropertyType;
    const js::Array& items = value.getArray();
    std::vector<TimedValue> events;
    events.reserve(items.size());
    for (const js::Value& item : items) {
        if (! item.isObject())
            return ReturnCode::invalidPropertyType;
        const js::Object& fields = item.getObject();
        const auto v = fields.find("value");
        const auto t = fields.find(timeKey);
        if (v == fields.end() || t == fields.end() || ! v->second.isNumber() || ! t->second.isNumber())
            return ReturnCode::invalidPropertyType;
        const double time = integerTimes ? static_cast<double>(js::toInt32(t->second.getNumber())) : t->second.getNumber();
        if (time != time)
            return ReturnCode::invalidPropertyValue;  // a NaN time has no place in the order
        events.push_back({time, static_cast<float>(v->second.getNumber())});
    }
    std::stable_sort(events.begin(), events.end(), [](const TimedValue& a, const TimedValue& b) { return a.time < b.time; });
    events.erase(std::unique(events.begin(), events.end(), [](const TimedValue& a, const TimedValue& b) { return a.time == b.time; }),
                 events.end());
    out = std::move(events);
    return ReturnCode::ok;
}

// Index of the first event whose time is above t (events.size() when there is none).
inline std::size_t firstEventAfter(const std::vector<TimedValue>& events, double t)
{
    return static_cast<std::size_t>(
        std::upper_bound(events.begin(), events.end(), t, [](double time, const TimedValue& e) { return time < e.time; }) - events.begin());
}

}  // namespace elem
