// UTF-8 and UTF-16 text as it arrives from files, the command line, the window
// system and scripts: the bytes are read both as UTF-8 and as UTF-16 units,
// through every conversion, with output buffers of every size up to the
// input's. A conversion that succeeds strictly must come back unchanged.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlatformServices/Text/UnicodeConverter.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstring>
#include <vector>

namespace
{
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void FromUTF8(const uint8_t* data, size_t size)
{
    // Strict, with room for every unit, then back: the same bytes.
    std::vector<char16_t> units(size + 1);
    const uint8_t* in = data;
    char16_t* out = units.data();
    const UnicodeConversionResult strict = ConvertUTF8toUTF16(in, data + size, out, units.data() + units.size(), false);
    Require(in >= data && in <= data + size && out >= units.data() && out <= units.data() + units.size());
    if (strict == kConversionOK)
    {
        Require(in == data + size);
        std::vector<uint8_t> back(size + 4);
        const char16_t* unitsIn = units.data();
        uint8_t* bytesOut = back.data();
        Require(ConvertUTF16toUTF8(unitsIn, out, bytesOut, back.data() + back.size(), false) == kConversionOK);
        Require(static_cast<size_t>(bytesOut - back.data()) == size && std::memcmp(back.data(), data, size) == 0);
    }

    // Lenient into outputs too small by every amount.
    for (size_t capacity = 0; capacity <= size && capacity < 64; ++capacity)
    {
        std::vector<char16_t> small(capacity);
        in = data;
        out = small.data();
        ConvertUTF8toUTF16(in, data + size, out, small.data() + capacity, true);
        Require(out <= small.data() + capacity);
    }

    size_t count = 0;
    std::vector<char16_t> whole(size + 1);
    UTF8ToUTF16(reinterpret_cast<const char*>(data), size, whole.data(), count);
    Require(count <= size);

    const EngineString text(reinterpret_cast<const char*>(data), size);
    dynamic_array<char16_t> array(kMemTempAlloc);
    UTF8ToUTF16String(text, array);
    WideString wide;
    ConvertUTF8toUTF16(text.c_str(), static_cast<int>(text.size()), wide);
    for (int capacity : {0, 1, 2, 5, static_cast<int>(size) + 1})
    {
        std::vector<char16_t> buffer(static_cast<size_t>(capacity) + 1);
        const int written = UTF8ToWideBuffer(text.c_str(), buffer.data(), capacity);
        Require(written >= 0 && written <= capacity);
    }
    EngineString path = text;
    ConvertBackslashesToSlashes(path);
    ToWindowsPath(text);
}

void FromUTF16(const uint8_t* data, size_t size)
{
    const size_t unitCount = size / 2;
    std::vector<char16_t> units(unitCount + 1, 0);
    std::memcpy(units.data(), data, unitCount * 2);

    std::vector<uint8_t> bytes(unitCount * 3 + 1);
    const char16_t* in = units.data();
    uint8_t* out = bytes.data();
    // A high surrogate that ends the input is encoded on its own, even strictly,
    // and such bytes are no longer strict UTF-8: only the rest must come back.
    const bool endsInHighSurrogate = unitCount > 0 && units[unitCount - 1] >= 0xD800 && units[unitCount - 1] <= 0xDBFF;
    if (ConvertUTF16toUTF8(in, units.data() + unitCount, out, bytes.data() + bytes.size(), false) == kConversionOK &&
        !endsInHighSurrogate)
    {
        std::vector<char16_t> back(unitCount + 1);
        const uint8_t* bytesIn = bytes.data();
        char16_t* unitsOut = back.data();
        Require(ConvertUTF8toUTF16(bytesIn, out, unitsOut, back.data() + back.size(), false) == kConversionOK);
        Require(static_cast<size_t>(unitsOut - back.data()) == unitCount &&
                std::memcmp(back.data(), units.data(), unitCount * 2) == 0);
    }
    for (size_t capacity = 0; capacity <= unitCount * 3 && capacity < 64; ++capacity)
    {
        std::vector<uint8_t> small(capacity);
        in = units.data();
        out = small.data();
        ConvertUTF16toUTF8(in, units.data() + unitCount, out, small.data() + capacity, true);
        Require(out <= small.data() + capacity);
    }

    dynamic_array<char16_t> array(kMemTempAlloc);
    array.assign(units.data(), units.data() + unitCount);
    EngineString text;
    UTF16ToUTF8String(array, text);
    ConvertUTF16ToCodePage(units.data(), static_cast<int>(unitCount), text, kCodePageUTF8);
    // The NUL-terminated forms stop at the first zero unit.
    ConvertUTF16toUTF8(units.data(), text);
    ConvertWideToUTF8(units.data(), text);
    ConvertWidePathToUTF8(units.data(), text);
    ConvertWindowsPathToUTF8(WideString(units.data(), unitCount), text);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    FromUTF8(data, size);
    FromUTF16(data, size);
    return 0;
}
