/*
 * Holds UTF-16 text in a buffer that is either owned or borrowed, and converts it from UTF-8 and
 * to and from managed strings. The owns flag decides whether Clear frees the buffer, so each path
 * that sets text must leave the flag correct. Copies always go through CopyFrom and own their
 * characters, even when the source only borrowed them.
 */
#include "Runtime/TextAndUI/Text/UTF16String.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/PlatformServices/Text/UnicodeConverter.h"

#include <cstring>

UTF16String::UTF16String(const char* utf8)
{
    const size_t bytes = utf8 ? std::strlen(utf8) : 0;
    if (bytes == 0)
        return;
    // A byte never becomes more than one unit (four bytes make a surrogate pair).
    text = static_cast<uint16_t*>(ZARVO_MALLOC_ALIGNED(kMemUTF16String, bytes * 2, 4));
    owns = true;
    const uint8_t* source = reinterpret_cast<const uint8_t*>(utf8);
    char16_t* target = reinterpret_cast<char16_t*>(text);
    const UnicodeConversionResult result =
        ConvertUTF8toUTF16(source, source + bytes, target, target + bytes, true);
    // The converter advances target past the last unit written, so the difference is the length:
    // the two bytes of \"é\" reserve four bytes and give length 1. Illegal input gives length 0
    // while the buffer stays owned until Clear.
    length = result == kConversionSourceIllegal ? 0 : int32_t(target - reinterpret_cast<char16_t*>(text));
}

UTF16String::UTF16String(const uint16_t* units, int count)
{
    CopyFrom(units, count);
}

UTF16String::UTF16String(const UTF16String& other)
{
    CopyFrom(other.text, other.length);
}

UTF16String& UTF16String::operator=(const UTF16String& other)
{
    // Clearing first would free the very buffer a self-assignment is about to copy.
    if (this == &other)
        return *this;
    Clear();
    CopyFrom(other.text, other.length);
    return *this;
}

UTF16String::~UTF16String()
{
    Clear();
}

void UTF16String::Clear()
{
    if (owns && text)
        ZARVO_FREE(text, kMemUTF16String);
    text = nullptr;
    length = 0;
    owns = false;
}

// Expects an empty string: it overwrites text without freeing it, so operator= calls Clear first.
// A null source or a count of zero or less leaves the string empty.
void UTF16String::CopyFrom(const uint16_t* units, int count)
{
    if (count <= 0 || !units)
        return;
    text = static_cast<uint16_t*>(ZARVO_MALLOC_ALIGNED(kMemUTF16String, size_t(count) * 2, 4));
    std::memcpy(text, units, size_t(count) * 2);
    length = count;
    owns = true;
}

void UTF16String::BorrowManagedString(ScriptingStringPtr string)
{
    Clear();
    const int32_t count = string ? Scripting::GetStringLength(string) : 0;
    if (count <= 0)
        return;
    // The const_cast only fits the field's type; the characters belong to the managed string and
    // must not be written. owns stays false from Clear, so they are never freed here.
    text = const_cast<uint16_t*>(reinterpret_cast<const uint16_t*>(Scripting::GetStringChars(string)));
    length = count;
}

ScriptingStringPtr UTF16String::ToManagedString() const
{
    if (length == 0 || !text)
        return nullptr;
    // The units carry no terminator, so a temporary copy adds one: 3 units need 8 bytes.
    char16_t* terminated = static_cast<char16_t*>(ZARVO_MALLOC(kMemTempAlloc, size_t(length + 1) * 2));
    std::memcpy(terminated, text, size_t(length) * 2);
    terminated[length] = 0;
    ScriptingStringPtr result = Scripting::StringFromUTF16(terminated);
    ZARVO_FREE(terminated, kMemTempAlloc);
    return result;
}

bool UTF16String::operator==(const UTF16String& other) const
{
    if (length != other.length)
        return false;
    // The lengths are equal here, so a missing buffer means both strings are empty; memcmp must
    // not get a null pointer.
    if (!other.text || !text)
        return true;
    return std::memcmp(text, other.text, size_t(length) * 2) == 0;
}
