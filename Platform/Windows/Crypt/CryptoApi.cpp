/*
 * Provides the hashing part of CryptoAPI on top of OpenSSL's EVP digests. A caller acquires a
 * provider, creates a hash from it, feeds in data, reads the digest and destroys the hash. Handles
 * are pointers to heap records whose magic number is checked on entry. A hash keeps no link to its
 * provider, which is consulted only while the hash is being created. Reading the digest value
 * closes the hash to further data. Functions that return FALSE leave the reason in the last error.
 */
#include "Platform/Windows/WinCrypt.h"

#include "Platform/Posix/PosixSharedLibrary.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <openssl/evp.h>

namespace
{
// OpenSSL's libcrypto is opened by the first provider, not at start: most
// runs never hash, and loading it costs more than any other library the
// player links.
#define ZARVO_CRYPTO_FUNCTIONS(X)                                                                                      \
    X(EVP_md5)                                                                                                         \
    X(EVP_sha1)                                                                                                        \
    X(EVP_sha256)                                                                                                      \
    X(EVP_MD_CTX_new)                                                                                                  \
    X(EVP_MD_CTX_free)                                                                                                 \
    X(EVP_DigestInit_ex)                                                                                               \
    X(EVP_DigestUpdate)                                                                                                \
    X(EVP_DigestFinal_ex)                                                                                              \
    X(EVP_MD_get_size)

ZARVO_LIBRARY_FUNCTIONS(CryptoFunctions, ZARVO_CRYPTO_FUNCTIONS)

// Null when libcrypto cannot be used. Contexts made by it may outlive any one
// provider: the library stays for the rest of the run.
const CryptoFunctions* Crypto()
{
    return CryptoFunctions::Open("libcrypto.so.3", "no hash can be made");
}

constexpr uint32_t kProviderMagic = 0x43505256u;
constexpr uint32_t kHashMagic = 0x43485348u;

// The magic differs from the one in Hash, so a hash handle passed where a provider is expected is
// refused, and the other way round.
struct Provider
{
    uint32_t magic;
    DWORD type;
};

// digestLength is set at creation, so size queries can be answered while data is still being
// added. The bytes in digest are the result only once finished is true.
struct Hash
{
    uint32_t magic;
    ALG_ID algorithm;
    EVP_MD_CTX* context;
    bool finished;
    unsigned int digestLength;
    unsigned char digest[EVP_MAX_MD_SIZE];
};

Provider* LookupProvider(HCRYPTPROV handle)
{
    Provider* provider = reinterpret_cast<Provider*>(handle);
    if (!provider || provider->magic != kProviderMagic)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return provider;
}

Hash* LookupHash(HCRYPTHASH handle)
{
    Hash* hash = reinterpret_cast<Hash*>(handle);
    if (!hash || hash->magic != kHashMagic)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return hash;
}

// Returns null for an algorithm the provider type does not offer: SHA-256 needs PROV_RSA_AES,
// while MD5 and SHA-1 work with both types. It uses Crypto() unchecked and so must run only once a
// provider exists.
const EVP_MD* DigestFor(ALG_ID algorithm, DWORD providerType)
{
    switch (algorithm)
    {
    case CALG_MD5: return Crypto()->EVP_md5();
    case CALG_SHA1: return Crypto()->EVP_sha1();
    case CALG_SHA_256: return providerType == PROV_RSA_AES ? Crypto()->EVP_sha256() : nullptr;
    default: return nullptr;
    }
}

// Copies a value out as CryptoAPI does: size query, short buffer, or the value.
BOOL CopyOut(const void* value, DWORD size, BYTE* data, DWORD* length)
{
    if (!data)
    {
        *length = size;
        return TRUE;
    }
    // The needed size is reported along with the error, so the caller can retry. A 16-byte MD5
    // digest asked for with room for 10 fails and sets the length to 16.
    if (*length < size)
    {
        *length = size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(data, value, size);
    *length = size;
    return TRUE;
}
} // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* handle, LPCSTR container, LPCSTR providerName, DWORD providerType, DWORD flags)
{
    if (!handle)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *handle = 0;
    if (providerType != PROV_RSA_FULL && providerType != PROV_RSA_AES)
    {
        SetLastError(NTE_BAD_PROV_TYPE);
        return FALSE;
    }
    // The flags are compared as a whole, so CRYPT_VERIFYCONTEXT combined with another flag is
    // refused as well. If both the flags and a name are unacceptable, the flag error is the one
    // reported.
    if (flags != CRYPT_VERIFYCONTEXT || container || providerName)
    {
        // Key containers and named providers do not exist here.
        SetLastError(flags != CRYPT_VERIFYCONTEXT ? NTE_BAD_FLAGS : NTE_BAD_KEYSET_PARAM);
        return FALSE;
    }
    // Checked here once for all: hashes can only be created from a provider, so the hash functions
    // call through Crypto() without testing it again.
    if (!Crypto())
    {
        SetLastError(NTE_PROVIDER_DLL_FAIL);
        return FALSE;
    }
    Provider* provider = static_cast<Provider*>(std::malloc(sizeof(Provider)));
    if (!provider)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    provider->magic = kProviderMagic;
    provider->type = providerType;
    *handle = reinterpret_cast<HCRYPTPROV>(provider);
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV handle, DWORD flags)
{
    Provider* provider = LookupProvider(handle);
    if (!provider)
        return FALSE;
    // Tested before anything is released, so after this failure the provider is still valid and
    // can be released with a correct call.
    if (flags != 0)
    {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    provider->magic = 0;
    std::free(provider);
    return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV providerHandle, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* handle)
{
    // Cleared before the other checks, so a failed call does not leave an old handle in the
    // caller's variable.
    if (handle)
        *handle = 0;
    Provider* provider = LookupProvider(providerHandle);
    if (!provider)
        return FALSE;
    // Only unkeyed digests are made, so a key is refused rather than ignored.
    if (!handle || key != 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags != 0)
    {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    const EVP_MD* digest = DigestFor(algorithm, provider->type);
    if (!digest)
    {
        SetLastError(NTE_BAD_ALGID);
        return FALSE;
    }
    void* memory = std::malloc(sizeof(Hash));
    EVP_MD_CTX* context = memory ? Crypto()->EVP_MD_CTX_new() : nullptr;
    // The context is not created when the record could not be allocated, so a null context stands
    // for either failure.
    if (!context || Crypto()->EVP_DigestInit_ex(context, digest, nullptr) != 1)
    {
        // Both frees accept null, so this one path cleans up whichever step failed.
        Crypto()->EVP_MD_CTX_free(context);
        std::free(memory);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Built in place in malloc memory, which is why CryptDestroyHash calls the destructor by hand
    // and then free, not delete. The empty parentheses zero the record before its fields are set.
    Hash* hash = new (memory) Hash();
    hash->magic = kHashMagic;
    hash->algorithm = algorithm;
    hash->context = context;
    hash->finished = false;
    hash->digestLength = static_cast<unsigned int>(Crypto()->EVP_MD_get_size(digest));
    *handle = reinterpret_cast<HCRYPTHASH>(hash);
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH handle, const BYTE* data, DWORD length, DWORD flags)
{
    Hash* hash = LookupHash(handle);
    if (!hash)
        return FALSE;
    if (flags != 0)
    {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    // Null data with a length of zero is allowed and leaves the hash unchanged.
    if (!data && length > 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // OpenSSL does not allow an update after the final step unless the context is initialised
    // again, which is not done here.
    if (hash->finished)
    {
        SetLastError(NTE_BAD_HASH_STATE);
        return FALSE;
    }
    if (length > 0 && Crypto()->EVP_DigestUpdate(hash->context, data, length) != 1)
    {
        SetLastError(NTE_BAD_HASH);
        return FALSE;
    }
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH handle, DWORD parameter, BYTE* data, DWORD* length, DWORD flags)
{
    Hash* hash = LookupHash(handle);
    if (!hash)
        return FALSE;
    if (!length)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags != 0)
    {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE;
    }
    switch (parameter)
    {
    case HP_ALGID: return CopyOut(&hash->algorithm, sizeof(ALG_ID), data, length);
    case HP_HASHSIZE:
    {
        // Copied into a DWORD first, because the caller receives the size as a DWORD value.
        const DWORD size = hash->digestLength;
        return CopyOut(&size, sizeof(size), data, length);
    }
    case HP_HASHVAL:
        // A size query or a short buffer reads nothing of the digest.
        if (!data || *length < hash->digestLength)
            return CopyOut(hash->digest, hash->digestLength, data, length);
        // The final step can run only once per context, so its result is stored and later reads
        // return the same bytes. Until that first full read, more data may be added, even after a
        // size query.
        if (!hash->finished)
        {
            unsigned int written = 0;
            if (Crypto()->EVP_DigestFinal_ex(hash->context, hash->digest, &written) != 1)
            {
                SetLastError(NTE_BAD_HASH);
                return FALSE;
            }
            hash->finished = true;
        }
        return CopyOut(hash->digest, hash->digestLength, data, length);
    default: SetLastError(NTE_BAD_TYPE); return FALSE;
    }
}

BOOL CryptDestroyHash(HCRYPTHASH handle)
{
    Hash* hash = LookupHash(handle);
    if (!hash)
        return FALSE;
    // The context belongs to the hash alone and must go first, while the record still holds the
    // pointer to it.
    Crypto()->EVP_MD_CTX_free(hash->context);
    hash->magic = 0;
    hash->~Hash();
    std::free(hash);
    return TRUE;
}
