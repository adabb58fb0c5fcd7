/*
 * Fills a GUID with 16 bytes from the kernel's random source, then overwrites the version and
 * variant bits.
 */
#include "Platform/Windows/WinCom.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

HRESULT CoCreateGuid(_GUID* guid)
{
    if (!guid)
        return E_POINTER;
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof(bytes))
    {
        const ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (got < 0)
        {
            // A signal can interrupt the call before it delivers a byte; the loop then asks again
            // for the part still missing.
            if (errno == EINTR)
                continue;
            return E_FAIL;
        }
        filled += static_cast<size_t>(got);
    }
    std::memcpy(&guid->Data1, bytes, 4);
    std::memcpy(&guid->Data2, bytes + 4, 2);
    std::memcpy(&guid->Data3, bytes + 6, 2);
    std::memcpy(guid->Data4, bytes + 8, 8);
    // Version 4 (random) and the standard variant, as Windows makes them.
    guid->Data3 = static_cast<WORD>((guid->Data3 & 0x0FFF) | 0x4000);
    // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF.
    guid->Data4[0] = static_cast<BYTE>((guid->Data4[0] & 0x3F) | 0x80);
    return S_OK;
}
