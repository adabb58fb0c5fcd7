/*
 * Keeps one global table of converter functions, keyed by stored and expected type name, and fills
 * it with template instances for the scalar types. A lookup yields a function that, when called,
 * pulls one stored value through the reader, converts it and writes the result to the destination.
 * Initialization, cleanup and registration share the table pointer, and lookups accept that it is
 * null.
 */
#include "Runtime/ObjectModel/Serialization/TypeConversions.h"

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Modules/StaticInitOrder.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Serialization/SafeBinaryRead.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <type_traits>
#include <utility>

namespace
{
// The order of the pair matters: ("float", "double") and ("double", "float") are separate entries
// with separate functions.
typedef std::pair<EngineString, EngineString> ConversionKey;
typedef std::map<ConversionKey, ConversionFunction*, std::less<ConversionKey>,
                 stl_allocator<std::pair<const ConversionKey, ConversionFunction*>, kMemSerialization>>
    ConversionMap;

ConversionMap* s_Conversions = nullptr;

void CreateConversionTable()
{
    // Registration also calls this, so the table may already hold entries when the initializer
    // runs; a fresh one here would lose them.
    if (!s_Conversions)
        s_Conversions = ZARVO_NEW(ConversionMap, kMemSerialization)();
}

void DestroyConversionTable()
{
    ZARVO_DELETE(s_Conversions, kMemSerialization);
    // Null again, so later lookups find nothing and a late registration builds a new table instead
    // of touching freed memory.
    s_Conversions = nullptr;
}

RegisterRuntimeInitializeAndCleanup s_ConversionTable ZARVO_STATIC_INIT_ORDER(kStaticInitOrderObjectModel + 2)(
    CreateConversionTable, DestroyConversionTable);

template <class To, class From>
To ConvertValue(From value)
{
    if constexpr (std::is_same_v<To, bool>)
        return value != 0;
    else if constexpr (std::is_same_v<To, float> && std::is_same_v<From, double>)
    {
        // Out of float's range the value becomes an infinity, as the hardware
        // conversion gives, without the language's undefined behaviour.
        if (value > FLT_MAX)
            return HUGE_VALF;
        if (value < -FLT_MAX)
            return -HUGE_VALF;
        // Not-a-number fails both comparisons and is converted here, staying not-a-number.
        return static_cast<float>(value);
    }
    else
        return static_cast<To>(value);
}

template <class From, class To>
bool Convert(void* destination, SafeBinaryRead& reader)
{
    From stored{};
    reader.ReadStoredScalar(stored);
    const To converted = ConvertValue<To>(stored);
    // The destination is untyped, so a byte copy avoids any alignment demand; it must have room
    // for sizeof(To) bytes.
    std::memcpy(destination, &converted, sizeof(To));
    return true;
}

// The integer targets every integer source converts to, in registration order.
template <class From>
void RegisterIntegerTargets(const char* storedType)
{
    // Values outside the target's range wrap modulo its width: a stored int 300 becomes UInt8 44,
    // and SInt16 -1 becomes UInt64 18446744073709551615.
    RegisterTypeConversion(storedType, "UInt64", &Convert<From, UInt64>);
    RegisterTypeConversion(storedType, "SInt64", &Convert<From, SInt64>);
    RegisterTypeConversion(storedType, "int", &Convert<From, SInt32>);
    RegisterTypeConversion(storedType, "unsigned int", &Convert<From, UInt32>);
    RegisterTypeConversion(storedType, "UInt16", &Convert<From, UInt16>);
    RegisterTypeConversion(storedType, "SInt16", &Convert<From, SInt16>);
    RegisterTypeConversion(storedType, "UInt8", &Convert<From, UInt8>);
    RegisterTypeConversion(storedType, "SInt8", &Convert<From, SInt8>);
    RegisterTypeConversion(storedType, "bool", &Convert<From, bool>);
}
} // namespace

void RegisterTypeConversion(const char* storedType, const char* expectedType, ConversionFunction* function)
{
    CreateConversionTable();
    (*s_Conversions)[ConversionKey(storedType, expectedType)] = function;
}

ConversionFunction* FindTypeConversion(const char* storedType, const char* expectedType)
{
    // An empty table answers without building the two key strings.
    if (!s_Conversions || s_Conversions->empty())
        return nullptr;
    ConversionMap::const_iterator found = s_Conversions->find(ConversionKey(storedType, expectedType));
    return found == s_Conversions->end() ? nullptr : found->second;
}

void ClearTypeConversions()
{
    if (s_Conversions)
        s_Conversions->clear();
}

int GetTypeConversionCount()
{
    return s_Conversions ? static_cast<int>(s_Conversions->size()) : 0;
}

void RegisterStandardTypeConversions()
{
    RegisterTypeConversion("float", "double", &Convert<float, double>);
    RegisterTypeConversion("double", "float", &Convert<double, float>);
    RegisterTypeConversion("int", "float", &Convert<SInt32, float>);
    // Eight sources times nine targets, plus the three pairs above, give 75. They include
    // same-type pairs such as ("int", "int").
    RegisterIntegerTargets<UInt64>("UInt64");
    RegisterIntegerTargets<SInt32>("int");
    RegisterIntegerTargets<UInt32>("unsigned int");
    RegisterIntegerTargets<UInt16>("UInt16");
    RegisterIntegerTargets<SInt16>("SInt16");
    RegisterIntegerTargets<UInt8>("UInt8");
    RegisterIntegerTargets<SInt8>("SInt8");
    RegisterIntegerTargets<bool>("bool");
}
