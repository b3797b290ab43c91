#pragma once

// Calling and laying out COM-style objects by slot number, as a host compiled elsewhere sees them: an
// object starts with a pointer to its table of functions, and each function takes the object as its
// first argument (the platform's C++ ABI, which the VST3 SDK relies on). Tests use it to check the slot
// order of the host's interfaces independently of our own declarations: a slot swapped in a header
// then calls the wrong function.

#include <cstddef>

namespace korvex::test {

using AnySlot = void (*)();

// Calls slot of object (an interface pointer) with the object and args.
template <typename Result, typename... Args>
Result callSlot(const void* object, std::size_t slot, Args... args)
{
    using Function = Result (*)(const void*, Args...);
    const AnySlot* table = *static_cast<const AnySlot* const*>(object);
    return reinterpret_cast<Function>(table[slot])(object, args...);
}

// An entry of a hand-laid table.
template <typename Function>
AnySlot slot(Function* function)
{
    return reinterpret_cast<AnySlot>(function);
}

// An object laid out by hand: the table pointer first, then whatever the test keeps.
template <typename State>
struct HandLaid {
    const AnySlot* table;
    State state;

    // As the interface the table implements.
    template <typename Interface>
    Interface* as()
    {
        return reinterpret_cast<Interface*>(this);
    }
};

}  // namespace korvex::test
