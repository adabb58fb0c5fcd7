/*
 * Runs one fixed sequence on the Windows cryptographic provider: context, hash object, data,
 * digest. The output is zeroed first and filled only after every step has succeeded, so a failure
 * never leaves a partial digest in it.
 */
#include "Runtime/PlatformServices/Hashing/MD5Hash.h"

#include "Platform/Windows/WinCrypt.h"

#include <cstring>

bool ComputeMD5Hash(const void* data, size_t count, uint8_t out[kMD5HashSize])
{
    std::memset(out, 0, kMD5HashSize);
    // The provider takes a 32-bit length, so a larger count is refused rather than cut short by
    // the cast below; null data passes only with a count of zero.
    if (count > 0xFFFFFFFFu || (!data && count > 0))
        return false;
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[kMD5HashSize];
    DWORD digestLength = sizeof(digest);
    bool success = CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
                   CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
                   CryptHashData(hash, static_cast<const BYTE*>(data), static_cast<DWORD>(count), 0) &&
                   CryptGetHashParam(hash, HP_HASHVAL, digest, &digestLength, 0) && digestLength == kMD5HashSize;
    if (success)
        std::memcpy(out, digest, kMD5HashSize);
    // The hash goes before the context it was created in; a handle whose step was not reached is
    // still zero and is skipped.
    if (hash)
        CryptDestroyHash(hash);
    if (provider)
        CryptReleaseContext(provider, 0);
    return success;
}
