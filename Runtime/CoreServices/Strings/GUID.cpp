/*
 * Fills GUIDs from the Windows generator and converts them to and from hex text. GUIDToChars and
 * StringToGUID walk words and digits in the same order, so changing one alone breaks the round
 * trip.
 */
#include "Runtime/CoreServices/Strings/GUID.h"

#include "Platform/Windows/WinCom.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

namespace
{
// Built from shifts, so the bytes need no alignment: 01 02 03 04 gives 0x04030201.
uint32_t ReadLittleEndian32(const BYTE* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
} // namespace

void GUID::InitRandom()
{
    _GUID windowsGuid;
    if (CoCreateGuid(&windowsGuid) != S_OK)
    {
        Init();
        return;
    }
    data[0] = windowsGuid.Data1;
    // Data2 fills the low half: 0x1234 and 0x5678 give 0x56781234.
    data[1] = static_cast<uint32_t>(windowsGuid.Data2) | static_cast<uint32_t>(windowsGuid.Data3) << 16;
    data[2] = ReadLittleEndian32(windowsGuid.Data4);
    data[3] = ReadLittleEndian32(windowsGuid.Data4 + 4);
}

void GUIDToChars(const GUID& guid, char* output)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 8; ++k)
            output[8 * i + k] = kDigits[(guid.data[i] >> (4 * k)) & 0xF];
}

EngineString GUIDToString(const GUID& guid)
{
    EngineString result(32, '\0');
    GUIDToChars(guid, result.data());
    return result;
}

bool StringToGUID(const char* text, GUID& guid)
{
    GUID parsed;
    for (int word = 0; word < 4; ++word)
    {
        uint32_t value = 0;
        for (int digit = 0; digit < 8; ++digit)
        {
            // Null text reads as 0, which is no hex digit, so it fails here before text[32] is
            // touched; a short string stops at its terminator the same way.
            const char c = text ? text[word * 8 + digit] : 0;
            uint32_t nibble;
            if (c >= '0' && c <= '9')
                nibble = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                nibble = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                nibble = static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
            // Text "1f000000" gives 0x1 | 0xf << 4 = 0xf1.
            value |= nibble << (4 * digit);
        }
        parsed.data[word] = value;
    }
    if (text[32] != 0)
        return false;
    // Assigned only after every check, so a failed parse leaves the caller's value alone.
    guid = parsed;
    return true;
}
