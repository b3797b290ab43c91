#pragma once

// The runtime's value model: what instructions arrive as, what node properties are stored as and
// what events carry towards the page. Nine kinds; reading a value as the wrong kind throws
// std::bad_variant_access, which callers rely on as the "wrong kind" error.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace elem::js {

struct Undefined {
    bool operator==(const Undefined&) const = default;
};
struct Null {
    bool operator==(const Null&) const = default;
};

class Value;

using Boolean = bool;
using Number = double;
using String = std::string;
using Object = std::map<std::string, Value, std::less<>>;  // ordered by key, as serialised
using Array = std::vector<Value>;
using Float32Array = std::vector<float>;
using Function = std::function<Value(const Array&)>;

class Value {
public:
    enum class Kind { Undefined, Null, Boolean, Number, String, Object, Array, Float32Array, Function };

    Value() = default;
    Value(Undefined) {}
    Value(Null v) : storage(v) {}
    Value(bool v) : storage(v) {}
    Value(double v) : storage(v) {}
    Value(float v) : storage(static_cast<double>(v)) {}
    Value(int v) : storage(static_cast<double>(v)) {}
    Value(long v) : storage(static_cast<double>(v)) {}
    Value(long long v) : storage(static_cast<double>(v)) {}
    Value(unsigned v) : storage(static_cast<double>(v)) {}
    Value(unsigned long v) : storage(static_cast<double>(v)) {}
    Value(const char* v) : storage(String(v)) {}
    Value(std::string_view v) : storage(String(v)) {}
    Value(String v) : storage(std::move(v)) {}
    Value(Object v) : storage(std::move(v)) {}
    Value(Array v) : storage(std::move(v)) {}
    Value(Float32Array v) : storage(std::move(v)) {}
    Value(Function v) : storage(std::move(v)) {}

    Kind kind() const { return static_cast<Kind>(storage.index()); }

    bool isUndefined() const { return kind() == Kind::Undefined; }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Boolean; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isString() const { return kind() == Kind::String; }
    bool isObject() const { return kind() == Kind::Object; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isFloat32Array() const { return kind() == Kind::Float32Array; }
    bool isFunction() const { return kind() == Kind::Function; }

    // Typed reads: throw std::bad_variant_access for any other kind.
    bool getBool() const { return std::get<bool>(storage); }
    double getNumber() const { return std::get<double>(storage); }
    const String& getString() const { return std::get<String>(storage); }
    const Object& getObject() const { return std::get<Object>(storage); }
    Object& getObject() { return std::get<Object>(storage); }
    const Array& getArray() const { return std::get<Array>(storage); }
    Array& getArray() { return std::get<Array>(storage); }
    const Float32Array& getFloat32Array() const { return std::get<Float32Array>(storage); }
    const Function& getFunction() const { return std::get<Function>(storage); }

    // Functions never compare equal; everything else compares by content.
    bool operator==(const Value& other) const;

private:
    std::variant<Undefined, Null, bool, double, String, Object, Array, Float32Array, Function> storage;
};

// Truncates towards zero into the 32-bit signed range, as node ids and integer properties are read.
// Out-of-range values saturate and NaN reads as 0, so no input is undefined behaviour.
inline std::int32_t toInt32(double number)
{
    if (! (number == number))
        return 0;
    if (number >= 2147483647.0)
        return 2147483647;
    if (number <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<std::int32_t>(number);
}

}  // namespace elem::js
