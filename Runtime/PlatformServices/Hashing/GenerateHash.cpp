/*
 * Computes the SHA-1 of a block of memory with the Windows CryptoAPI and returns it as lower-case
 * hexadecimal text. Provider, hash object, data and result follow in that order; a failing step
 * prints its error code and leaves the text empty.
 */
#include "Runtime/PlatformServices/Hashing/GenerateHash.h"

#include "Platform/Windows/WinCrypt.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstdio>

EngineString GenerateHash(const void* bytes, size_t length)
{
    EngineString text;
    // CryptHashData takes a 32-bit length, and a null pointer is accepted just for zero bytes.
    if (length > 0xFFFFFFFFu || (!bytes && length > 0))
    {
        PrintConsole("GenerateHash: failed to hash data, err=%x\n", static_cast<unsigned>(ERROR_INVALID_PARAMETER));
        return text;
    }
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    // CRYPT_VERIFYCONTEXT asks for no stored key container, which hashing does not need.
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
    {
        PrintConsole("GenerateHash: failed to acquire context, err=%x\n", static_cast<unsigned>(GetLastError()));
        return text;
    }
    BYTE digest[20];
    DWORD digestLength = sizeof(digest);
    if (!CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash))
        PrintConsole("GenerateHash: failed to create hasher, err=%x\n", static_cast<unsigned>(GetLastError()));
    else if (!CryptHashData(hash, static_cast<const BYTE*>(bytes), static_cast<DWORD>(length), 0))
        PrintConsole("GenerateHash: failed to hash data, err=%x\n", static_cast<unsigned>(GetLastError()));
    else if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &digestLength, 0))
        PrintConsole("GenerateHash: failed to get hash value, err=%x\n", static_cast<unsigned>(GetLastError()));
    else
    {
        // Two digits and the terminating NUL: byte 0x0a becomes "0a", and 20 bytes give 40
        // characters.
        char hex[3];
        for (DWORD i = 0; i < digestLength; ++i)
        {
            std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
            text += hex;
        }
    }
    // hash is still 0 when its creation failed. It is destroyed before the provider it belongs to
    // is released.
    if (hash)
        CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return text;
}
