#pragma once
// FastPropertyName: a shader property name ("_MainTex", "_LightColor") as an
// integer, so that materials, property sheets and devices compare and look up
// properties without touching text. Interning the same text always gives the
// same identifier, wherever in the process it happens:
//
//   FastPropertyName mainTex;
//   mainTex.Init("_MainTex");
//   FastPropertyName again("_MainTex");          // again == mainTex
//   const char* text = mainTex.GetName();        // "_MainTex"
//
// Identifiers: -1 until initialised; user names count from 0 in the order the
// process first sees them (names are case-sensitive). Names of the device's
// built-in values carry their table index under the top two bits (vector 01,
// matrix 10, texture 11): "_Time" is 0x40000000 | 63, "bump" 0xC0000000 | 7,
// and an alias gets the index of the value it names.
//
// Names are interned on the main thread (static initialisers included); the
// table takes no lock.

#include <cstddef>
#include <cstdint>

struct FastPropertyName
{
    static constexpr int kNotInitialized = -1;

    int index = kNotInitialized;

    FastPropertyName() = default;
    explicit FastPropertyName(const char* name) { Init(name); }

    // Sets index to the name's identifier, interning it on first sight. A null
    // name leaves the property uninitialised.
    void Init(const char* name);
    // The text of the identifier; "<noninit>" for -1 and for identifiers never handed out.
    // An alias answers the text of the value it names.
    const char* GetName() const;
    // The identifier of an interned name whose ComputePropertyNameHash is hash;
    // -1 when none is. Among names that share a hash the last in byte order wins.
    void InitByHash(uint32_t hash);

    bool IsValid() const { return index != kNotInitialized; }
    bool IsBuiltin() const { return index != kNotInitialized && (static_cast<uint32_t>(index) & 0xC0000000u) != 0; }

    // Stored as its text (a record holding "name"); reading interns it again.
    static const char* GetTypeString() { return "FastPropertyName"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);

    bool operator==(const FastPropertyName& other) const { return index == other.index; }
    bool operator!=(const FastPropertyName& other) const { return index != other.index; }
    bool operator<(const FastPropertyName& other) const { return index < other.index; }
};

// The 28-bit hash animation bindings store for a property name: the low 28
// bits of its CRC-32.
uint32_t ComputePropertyNameHash(const char* name);

// Frees the name table and the device's built-in name lookup (shader-system shutdown). Identifiers already handed out
// are never reused for other text, and a name interned again gets its old identifier back (identifiers kept in
// statics stay right across a restart); a later Init builds the table again.
void CleanupFastPropertyNames();
// Number of names in the table (0 after cleanup).
int GetInternedPropertyNameCount();

#include "Runtime/CoreServices/Strings/EngineString.h"

template <class TransferFunction>
void FastPropertyName::Transfer(TransferFunction& transfer)
{
    EngineString name;
    if constexpr (TransferFunction::IsWriting())
        name = GetName();
    transfer.Transfer(name, "name");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
        Init(name.c_str());
}
