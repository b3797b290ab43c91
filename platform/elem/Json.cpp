/*
 * Converts between JSON text and runtime Values, and compares Values. parseJSON drives nlohmann's
 * SAX parser with ValueBuilder, which writes each value straight into its place in the tree
 * through a stack of frames pointing at the open containers. appendSerialized walks a Value
 * recursively and uses nlohmann only to format single numbers and strings. serialize is
 * appendSerialized into a fresh string.
 */
#include "Json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <deque>
#include <stdexcept>

namespace elem::js {

// Kinds must match first. A Function is never equal, not even to itself, and two NaN Numbers are
// unequal because plain double comparison is used.
bool Value::operator==(const Value& other) const
{
    if (kind() != other.kind())
        return false;
    switch (kind()) {
        case Kind::Undefined:
        case Kind::Null: return true;
        case Kind::Boolean: return getBool() == other.getBool();
        case Kind::Number: return getNumber() == other.getNumber();
        case Kind::String: return getString() == other.getString();
        case Kind::Object: return getObject() == other.getObject();
        case Kind::Array: return getArray() == other.getArray();
        case Kind::Float32Array: return getFloat32Array() == other.getFloat32Array();
        case Kind::Function: return false;
    }
    return false;
}

namespace {

// Builds a Value straight from nlohmann's SAX events, without an intermediate json tree.
class ValueBuilder {
public:
    using json = nlohmann::json;

    // The top-level value; parseJSON moves it out only after sax_parse succeeds.
    Value result;
    // Set only by parse_error, so a parse stopped by a callback returning false, such as the depth
    // limit in open, leaves it empty.
    std::string errorText;

    bool null() { return add(Null{}); }
    bool boolean(bool v) { return add(v); }
    // Integers become doubles, so those above 2^53 lose precision: 9007199254740993 reads as
    // 9007199254740992.
    bool number_integer(json::number_integer_t v) { return add(static_cast<double>(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return add(static_cast<double>(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return add(static_cast<double>(v)); }
    bool string(json::string_t& v) { return add(Value(std::move(v))); }
    // Returning false from any callback stops sax_parse, which then returns false.
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Object{}); }
    bool key(json::string_t& k)
    {
        frames.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Array{}); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        errorText = e.what();
        return false;
    }

    // With 256 containers open, opening another fails the whole parse.
    static constexpr std::size_t maxNestingDepth = 256;

private:
    struct Frame {
        Value* container;  // an Object or an Array under construction
        std::string key;   // key of the next member when the container is an Object
    };
    std::vector<Frame> frames;
    Value discarded;  // receives members whose key was already taken (the first member wins)

    // Places a value in the innermost container and returns where it now lives.
    Value* place(Value&& v)
    {
        if (frames.empty()) {
            result = std::move(v);
            return &result;
        }
        Frame& top = frames.back();
        // The pointer into the array stays valid while this element is open: frames form a stack,
        // so nothing is appended to this array until the element's own frame is popped.
        if (top.container->isArray()) {
            auto& array = top.container->getArray();
            array.push_back(std::move(v));
            return &array.back();
        }
        auto [it, inserted] = top.container->getObject().try_emplace(std::move(top.key), std::move(v));
        // A repeated key sends the new value to discarded, so for {"a":1,"a":2} the object keeps
        // 1.
        if (! inserted) {
            discarded = std::move(v);
            return &discarded;
        }
        return &it->second;
    }

    bool add(Value&& v)
    {
        place(std::move(v));
        return true;
    }

    bool open(Value&& container)
    {
        // Values are destroyed and serialised recursively, so nesting is bounded to keep the stack safe.
        if (frames.size() >= maxNestingDepth)
            return false;
        // A container nested inside a discarded member is itself discarded: keep building it in a
        // temporary that nothing references once it closes.
        Value* where = place(std::move(container));
        if (where == &discarded) {
            // Moving discarded out frees it for the next duplicate, while the scratch copy lives
            // until the builder is destroyed.
            scratch.push_back(std::move(discarded));
            where = &scratch.back();
        }
        frames.push_back({where, {}});
        return true;
    }

    bool close()
    {
        // Nothing to finish: the container already sits in its parent, built in place.
        frames.pop_back();
        return true;
    }

    std::deque<Value> scratch;  // a deque, so frames pointing into it stay valid as it grows
};

void appendNumber(std::string& out, double v)
{
    // JSON has no NaN or infinity, so they become null and read back as Null, not Number.
    if (! std::isfinite(v)) {
        out += "null";
        return;
    }
    // nlohmann prints the shortest text that reads back the same, e.g. 0.1 as 0.1 and 1.0 as 1.0.
    out += nlohmann::json(v).dump();
}

void appendString(std::string& out, const std::string& s)
{
    // No indent. ensure_ascii off keeps non-ASCII characters as UTF-8, and replace swaps invalid
    // bytes for U+FFFD instead of throwing.
    out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Value parseJSON(std::string_view text)
{
    ValueBuilder builder;
    // strict true makes anything but whitespace after the value an error; ignore_comments false
    // rejects comments.
    const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
    if (! ok) {
        if (! builder.errorText.empty())
            throw std::runtime_error("Parse error:" + builder.errorText);
        throw std::runtime_error("Failed to parse json string.");
    }
    return std::move(builder.result);
}

void appendSerialized(std::string& out, const Value& value)
{
    switch (value.kind()) {
        case Value::Kind::Undefined:
        case Value::Kind::Null: out += "null"; return;
        case Value::Kind::Boolean: out += value.getBool() ? "true" : "false"; return;
        case Value::Kind::Number: appendNumber(out, value.getNumber()); return;
        case Value::Kind::String: appendString(out, value.getString()); return;
        // Members appear in the Object's own iteration order.
        case Value::Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.getObject()) {
                if (! first)
                    out += ", ";
                first = false;
                appendString(out, key);
                out += ": ";
                appendSerialized(out, member);
            }
            out += '}';
            return;
        }
        case Value::Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.getArray()) {
                if (! first)
                    out += ", ";
                first = false;
                appendSerialized(out, element);
            }
            out += ']';
            return;
        }
        // A Float32Array is written as a plain array of numbers, so parseJSON reads it back as an
        // Array of doubles.
        case Value::Kind::Float32Array: {
            out += '[';
            bool first = true;
            for (float element : value.getFloat32Array()) {
                if (! first)
                    out += ", ";
                first = false;
                appendNumber(out, static_cast<double>(element));
            }
            out += ']';
            return;
        }
        case Value::Kind::Function: break;
    }
    // Reached only for a Function. Text appended to out before the throw stays there, including
    // brackets opened by enclosing calls.
    throw std::runtime_error("Failed to serialize Value: unsupported type.");
}

std::string serialize(const Value& value)
{
    std::string out;
    appendSerialized(out, value);
    return out;
}

}  // namespace elem::js
