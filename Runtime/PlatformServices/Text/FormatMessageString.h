#pragma once
// Messages with Windows insert syntax: %1, %2 ... name the arguments in order,
// with an optional printf conversion between "!" marks (%1!d!; the default
// is !s!, a UTF-8 text). Arguments are texts (const char*) and integers.
//
//   FormatMessageString("%2 of %1!d! files", 10, "three");   // "three of 10 files"
//
// A format the system cannot apply gives an empty string; an insert with no
// argument given reads an empty slot (a null text prints "(null)").

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr size_t kMaximumMessageInserts = 99;

// arguments holds kMaximumMessageInserts slots, the first count of them given.
EngineString FormatMessageStringWithArguments(const char* format, const uintptr_t* arguments, size_t count);

namespace formatmessage_detail
{
template <typename T>
inline uintptr_t ToSlot(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(value);
    else
    {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "only texts and integers can be inserted");
        // Signed values are widened with their sign, as a 64-bit argument slot holds them.
        return static_cast<uintptr_t>(static_cast<intptr_t>(value));
    }
}
} // namespace formatmessage_detail

template <typename... Arguments>
EngineString FormatMessageString(const char* format, Arguments... arguments)
{
    static_assert(sizeof...(Arguments) <= kMaximumMessageInserts, "at most 99 inserts");
    // Every insert number has a slot, so a format naming more inserts than
    // were given reads empty ones rather than past the arguments.
    const uintptr_t slots[kMaximumMessageInserts] = {formatmessage_detail::ToSlot(arguments)...};
    return FormatMessageStringWithArguments(format, slots, sizeof...(Arguments));
}
