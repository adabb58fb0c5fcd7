#pragma once
// UTF16String: text as UTF-16 code units, the form every text layout and GUI
// call works in. It either owns a buffer (label "UTF16String") or borrows the
// characters of a managed string without copying them; a borrowed string must
// not outlive that managed string.
//
//   UTF16String label("Frame 12");            // owns a converted copy
//   UTF16String fromScript;
//   fromScript.BorrowManagedString(text);     // points into the managed string
//
// An empty string has no buffer (text null, length 0, owns false).

#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstdint>

class UTF16String
{
public:
    UTF16String() = default;
    // Converts zero-terminated UTF-8 (null counts as empty). Illegal input
    // gives length 0; input that ends inside a sequence keeps what came before.
    explicit UTF16String(const char* utf8);
    UTF16String(const uint16_t* units, int length);
    UTF16String(const UTF16String& other);
    UTF16String& operator=(const UTF16String& other);
    ~UTF16String();

    // Frees an owned buffer, then points at the managed string's characters.
    void BorrowManagedString(ScriptingStringPtr string);
    // Null for an empty string.
    ScriptingStringPtr ToManagedString() const;

    bool operator==(const UTF16String& other) const;
    bool operator!=(const UTF16String& other) const { return !(*this == other); }

    void Clear();

    uint16_t* text = nullptr;
    int32_t length = 0;
    bool owns = false;

private:
    void CopyFrom(const uint16_t* units, int count);
};
