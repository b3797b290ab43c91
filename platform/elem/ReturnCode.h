/*
 * Numbers the outcomes of instructions and property setters and turns each into a message for the
 * page. The numbers are part of the contract, since callers and comments elsewhere refer to them
 * as plain integers such as 4 and 7.
 */
#pragma once

// Results of instructions and node property setters.

namespace elem::ReturnCode {

inline constexpr int ok = 0;
inline constexpr int unknownNodeType = 1;
inline constexpr int nodeNotFound = 2;
inline constexpr int nodeAlreadyExists = 3;
inline constexpr int nodeTypeAlreadyExists = 4;
inline constexpr int invalidPropertyType = 5;
inline constexpr int invalidPropertyValue = 6;
inline constexpr int invariantViolation = 7;
inline constexpr int invalidInstructionFormat = 8;

// The page-facing message for a code ("Return code not recognized" for anything unknown).
constexpr const char* describe(int code)
{
    // Matches by value, so any int outside 0 to 8, negatives included, falls through to the
    // default message.
    switch (code) {
        case ok: return "Ok";
        case unknownNodeType: return "Node type not recognized";
        case nodeNotFound: return "Node not found";
        case nodeAlreadyExists: return "Attempting to create a node that already exists";
        case nodeTypeAlreadyExists: return "Attempting to create a node type that already exists";
        case invalidPropertyType: return "Invalid value type for the given node property";
        case invalidPropertyValue: return "Invalid value for the given node property";
        case invariantViolation: return "Invariant violation";
        case invalidInstructionFormat: return "Invalid instruction format";
        default: return "Return code not recognized";
    }
}

}  // namespace elem::ReturnCode
