#include "BindingValue.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace korvex {

const std::string& readString(const BindingValue& value)
{
    if (! value.is_string())
        throw std::runtime_error("Value is not a string");
    // The reference points into value and stays valid only as long as value does.
    return value.get_ref<const std::string&>();
}

bool readBool(const BindingValue& value)
{
    if (! value.is_boolean())
        throw std::runtime_error("Value is not a bool");
    return value.get<bool>();
}

const BindingValue& readObject(const BindingValue& value)
{
    if (! value.is_object())
        throw std::runtime_error("This value is not an object");
    // Returns the argument itself, so its members are read straight from the call's arguments.
    return value;
}

namespace {

// Decodes one UTF-8 sequence at text[i]; advances i. Malformed input gives U+FFFD and skips one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t codePoint = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut short by the end of the text yields U+FFFD, and the next byte is tried
    // afresh. For example, a lone 0xE2 at the end gives one replacement character.
    if (i + static_cast<std::size_t>(length) > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // The table holds the smallest code point each length may encode. An overlong form fails this
    // check, and so do surrogates and values past U+10FFFF. Only the lead byte is skipped, so C0
    // 80 (which decodes to 0) yields two U+FFFD.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(length);
    return codePoint;
}

void appendUnitEscape(std::string& out, unsigned unit)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(unit >> shift) & 0xF];
}

void appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            default: break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += c;
            ++i;
            continue;
        }
        const char32_t codePoint = decodeUtf8(text, i);
        if (codePoint >= 0x10000) {
            const char32_t offset = codePoint - 0x10000;
            appendUnitEscape(out, 0xD800 + static_cast<unsigned>(offset >> 10));
            appendUnitEscape(out, 0xDC00 + static_cast<unsigned>(offset & 0x3FF));
        } else {
            appendUnitEscape(out, static_cast<unsigned>(codePoint));
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double number)
{
    // Non-finite numbers have no JSON form, so they go out as quoted strings rather than as
    // numbers.
    if (std::isnan(number)) {
        out += "\"NaN\"";
        return;
    }
    if (std::isinf(number)) {
        out += number > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        return;
    }
    // The buffer is larger than any double's shortest form, so to_chars has room for every finite
    // value.
    char buffer[32];
    // Shortest round-trip form; an integral value has no decimal point ("3", "1e+21").
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), number);
    out.append(buffer, result.ptr);
}

}  // namespace

void appendSerializedForPage(std::string& out, const BindingValue& value)
{
    switch (value.type()) {
        case BindingValue::value_t::null:
        // Discarded values and binary data have no page form and are written as null.
        case BindingValue::value_t::discarded:
        case BindingValue::value_t::binary: out += "null"; return;
        case BindingValue::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        // Integers are written from their stored integer type, so a large 64-bit value keeps all
        // its digits instead of passing through a double.
        case BindingValue::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
        case BindingValue::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
        case BindingValue::value_t::number_float: appendNumber(out, value.get<double>()); return;
        case BindingValue::value_t::string: appendQuoted(out, value.get_ref<const std::string&>()); return;
        case BindingValue::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (! first)
                    out += ", ";
                first = false;
                appendSerializedForPage(out, element);
            }
            out += ']';
            return;
        }
        case BindingValue::value_t::object: {
            out += '{';
            bool first = true;
            // ordered_json iterates members in insertion order, so answers keep the order they
            // were built in.
            for (const auto& [name, member] : value.items()) {
                if (! first)
                    out += ", ";
                first = false;
                appendQuoted(out, name);
                out += ": ";
                appendSerializedForPage(out, member);
            }
            out += '}';
            return;
        }
    }
}

std::string serializeForPage(const BindingValue& value)
{
    std::string out;
    appendSerializedForPage(out, value);
    return out;
}

std::string quoteForPage(std::string_view text)
{
    std::string out;
    // The two extra bytes are for the quotes; escapes may still make the string grow past this.
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

}  // namespace korvex
