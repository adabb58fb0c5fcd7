/*
 * Agrees on a pair of keys with the other side and uses them to seal and open packets, calling
 * libcrypto through a table of functions looked up at run time. The order is Generate, an exchange
 * of public keys, Derive, then PacketSeal::Initialize with the two results, and only then Seal and
 * Open. A PacketSeal holds one cipher context per direction, which keeps its key between packets,
 * and the counters from which nonces and replay checks come. No call takes a lock, so calls that
 * change the same object must not overlap.
 */
#include "Platform/RakNet/Internal/TransportCrypto.h"

#include "Platform/Posix/PosixSharedLibrary.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace transport
{
namespace
{
// OpenSSL's libcrypto is opened by the first sealed connection, not at every
// start of the player: loading and relocating it took most of a millisecond.
#define ZARVO_TRANSPORT_CRYPTO_FUNCTIONS(X)                                                                            \
    X(EVP_KDF_fetch)                                                                                                   \
    X(EVP_KDF_free)                                                                                                    \
    X(EVP_KDF_CTX_new)                                                                                                 \
    X(EVP_KDF_CTX_free)                                                                                                \
    X(EVP_KDF_derive)                                                                                                  \
    X(OSSL_PARAM_construct_utf8_string)                                                                                \
    X(OSSL_PARAM_construct_octet_string)                                                                               \
    X(OSSL_PARAM_construct_end)                                                                                        \
    X(EVP_PKEY_Q_keygen)                                                                                               \
    X(EVP_PKEY_free)                                                                                                   \
    X(EVP_PKEY_get_raw_public_key)                                                                                     \
    X(EVP_PKEY_new_raw_public_key)                                                                                     \
    X(EVP_PKEY_CTX_new)                                                                                                \
    X(EVP_PKEY_CTX_free)                                                                                               \
    X(EVP_PKEY_derive_init)                                                                                            \
    X(EVP_PKEY_derive_set_peer)                                                                                        \
    X(EVP_PKEY_derive)                                                                                                 \
    X(EVP_CIPHER_CTX_new)                                                                                              \
    X(EVP_CIPHER_CTX_free)                                                                                             \
    X(EVP_CIPHER_CTX_ctrl)                                                                                             \
    X(EVP_chacha20_poly1305)                                                                                           \
    X(EVP_EncryptInit_ex)                                                                                              \
    X(EVP_EncryptUpdate)                                                                                               \
    X(EVP_EncryptFinal_ex)                                                                                             \
    X(EVP_DecryptInit_ex)                                                                                              \
    X(EVP_DecryptUpdate)                                                                                               \
    X(EVP_DecryptFinal_ex)

// A function called as c->Name below has to be in the list above.
ZARVO_LIBRARY_FUNCTIONS(TransportCryptoFunctions, ZARVO_TRANSPORT_CRYPTO_FUNCTIONS)

// Null when libcrypto cannot be used: no connection is then sealed.
const TransportCryptoFunctions* Crypto()
{
    // The 3 in the name matters: EVP_KDF_fetch and EVP_PKEY_Q_keygen came with OpenSSL 3, so an
    // older libcrypto lacks them.
    return TransportCryptoFunctions::Open("libcrypto.so.3", "no connection can be sealed");
}

// Fills 12 bytes, the counter big-endian in the last eight: channel 2, kind 1, counter 258 gives
// 02 01 00 00 00 00 00 00 00 00 01 02. Under one key no nonce may repeat, which holds because each
// channel and kind has its own rising counter.
void MakeNonce(uint8_t channel, uint8_t kind, uint64_t counter, uint8_t* nonce)
{
    nonce[0] = channel;
    nonce[1] = kind;
    nonce[2] = nonce[3] = 0;
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
}

bool Hkdf(const TransportCryptoFunctions* c, const uint8_t* secret, size_t secretLength, const uint8_t* salt,
          size_t saltLength, uint8_t* out, size_t outLength)
{
    EVP_KDF* kdf = c->EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr)
        return false;
    EVP_KDF_CTX* context = c->EVP_KDF_CTX_new(kdf);
    // The context keeps its own reference to the KDF, so this one can go at once.
    c->EVP_KDF_free(kdf);
    if (context == nullptr)
        return false;
    char digest[] = "SHA256";
    char info[] = "zarvo transport 1";
    // These entries hold pointers, not copies, so digest and info must live until the derive call.
    // Length 0 makes OpenSSL measure the digest name itself; sizeof(info) - 1 leaves out the
    // terminating zero. Both ends need the same info bytes or their keys differ.
    OSSL_PARAM params[] = {
        c->OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        c->OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret), secretLength),
        c->OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), saltLength),
        c->OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof(info) - 1),
        c->OSSL_PARAM_construct_end(),
    };
    const bool ok = c->EVP_KDF_derive(context, out, outLength, params) == 1;
    c->EVP_KDF_CTX_free(context);
    return ok;
}
} // namespace

KeyAgreement::KeyAgreement() : m_Key(nullptr), m_Public{} {}

KeyAgreement::~KeyAgreement()
{
    // A key exists only where the library was opened.
    if (m_Key)
        Crypto()->EVP_PKEY_free(m_Key);
}

bool KeyAgreement::Generate()
{
    const TransportCryptoFunctions* c = Crypto();
    if (!c)
        return false;
    // Freeing null does nothing, so this serves a first call as well as one that replaces an
    // earlier pair.
    c->EVP_PKEY_free(m_Key);
    m_Key = c->EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    // Goes in as the room available and comes back as the bytes written.
    size_t length = sizeof(m_Public);
    return m_Key != nullptr && c->EVP_PKEY_get_raw_public_key(m_Key, m_Public, &length) == 1 && length == sizeof(m_Public);
}

// Reads 32 bytes from otherPublic and writes 32 to each output, but only on success; on false the
// outputs are untouched.
bool KeyAgreement::Derive(const uint8_t* otherPublic, bool weAreServer, uint8_t* sendKey, uint8_t* receiveKey) const
{
    // Generate sets m_Key only through the library's table, which is why c is used below with no
    // null check.
    if (m_Key == nullptr)
        return false;
    const TransportCryptoFunctions* c = Crypto();
    EVP_PKEY* other = c->EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, otherPublic, 32);
    if (other == nullptr)
        return false;
    uint8_t secret[32];
    size_t secretLength = sizeof(secret);
    EVP_PKEY_CTX* context = c->EVP_PKEY_CTX_new(m_Key, nullptr);
    // OpenSSL refuses an all-zero result, which a low-order point gives.
    bool ok = context != nullptr && c->EVP_PKEY_derive_init(context) == 1 && c->EVP_PKEY_derive_set_peer(context, other) == 1 &&
              c->EVP_PKEY_derive(context, secret, &secretLength) == 1 && secretLength == sizeof(secret);
    // Reached on failure too; a null context is accepted.
    c->EVP_PKEY_CTX_free(context);
    c->EVP_PKEY_free(other);
    // Both public keys, the client's first, bind the keys to this exchange.
    uint8_t salt[64];
    // Both ends must build the same salt: the client puts its own key first, and the server puts
    // there the one it received, which is that same key.
    std::memcpy(salt, weAreServer ? otherPublic : m_Public, 32);
    std::memcpy(salt + 32, weAreServer ? m_Public : otherPublic, 32);
    uint8_t keys[64];
    ok = ok && Hkdf(c, secret, sizeof(secret), salt, sizeof(salt), keys, sizeof(keys));
    if (ok)
    {
        // The first key seals what the client sends.
        std::memcpy(sendKey, weAreServer ? keys + 32 : keys, 32);
        // The halves cross over: the client sends with bytes 0-31 and the server receives with
        // them, while bytes 32-63 serve the other way. Both ends count from 1, so a single shared
        // key would use the same nonce twice, once from each side.
        std::memcpy(receiveKey, weAreServer ? keys : keys + 32, 32);
    }
    Cleanse(secret, sizeof(secret));
    Cleanse(keys, sizeof(keys));
    return ok;
}

PacketSeal::PacketSeal() : m_SealContext(nullptr), m_OpenContext(nullptr)
{
    if (const TransportCryptoFunctions* c = Crypto())
    {
        m_SealContext = c->EVP_CIPHER_CTX_new();
        m_OpenContext = c->EVP_CIPHER_CTX_new();
    }
    std::memset(m_SendCounters, 0, sizeof(m_SendCounters));
}

PacketSeal::~PacketSeal()
{
    // Contexts exist only where the library was opened.
    if (m_SealContext || m_OpenContext)
    {
        Crypto()->EVP_CIPHER_CTX_free(m_SealContext);
        Crypto()->EVP_CIPHER_CTX_free(m_OpenContext);
    }
}

// Sets cipher and key with no nonce; Seal and Open later supply just the nonce and so keep the
// key. Counters and windows are not reset here, so a second call carries on from the old ones.
bool PacketSeal::Initialize(const uint8_t* sendKey, const uint8_t* receiveKey)
{
    const TransportCryptoFunctions* c = Crypto();
    return m_SealContext != nullptr && m_OpenContext != nullptr &&
           c->EVP_EncryptInit_ex(m_SealContext, c->EVP_chacha20_poly1305(), nullptr, sendKey, nullptr) == 1 &&
           c->EVP_DecryptInit_ex(m_OpenContext, c->EVP_chacha20_poly1305(), nullptr, receiveKey, nullptr) == 1;
}

// A 100-byte message fills 125 bytes of out: header in 0-8, encrypted text in 9-108, tag in
// 109-124.
bool PacketSeal::Seal(SealKind kind, uint8_t channel, const uint8_t* data, size_t length, uint8_t* out)
{
    // Channel and kind index the counters; the length must fit the int that OpenSSL takes.
    if (channel >= kChannels || kind >= kSealKinds || length > 0x7FFFFFFF)
        return false;
    // Advanced before encrypting, so a failed attempt uses up its number and no nonce is tried
    // twice. The gap does no harm, since Open accepts any higher counter. The first value is 1, as
    // Open refuses 0.
    const uint64_t counter = ++m_SendCounters[channel][kind];
    out[0] = kind;
    for (int i = 0; i < 8; ++i)
        out[1 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
    uint8_t nonce[12];
    MakeNonce(channel, kind, counter, nonce);
    // The channel is not in the packet itself; the receiver adds the one the packet arrived on,
    // and a different one makes the tag fail.
    uint8_t associated[kSealHeaderBytes + 1];
    std::memcpy(associated, out, kSealHeaderBytes);
    associated[kSealHeaderBytes] = channel;
    int written = 0;
    int finished = 0;
    const TransportCryptoFunctions* c = Crypto();
    if (!c || !m_SealContext)
        return false;
    // The order is fixed: nonce, associated bytes (null output), message, final, and only then the
    // tag. The cipher adds no padding, so the text keeps its length.
    return c->EVP_EncryptInit_ex(m_SealContext, nullptr, nullptr, nullptr, nonce) == 1 &&
           c->EVP_EncryptUpdate(m_SealContext, nullptr, &written, associated, sizeof(associated)) == 1 &&
           c->EVP_EncryptUpdate(m_SealContext, out + kSealHeaderBytes, &written, data, static_cast<int>(length)) == 1 &&
           c->EVP_EncryptFinal_ex(m_SealContext, out + kSealHeaderBytes + written, &finished) == 1 &&
           c->EVP_CIPHER_CTX_ctrl(m_SealContext, EVP_CTRL_AEAD_GET_TAG, kSealTagBytes,
                               out + kSealHeaderBytes + length) == 1;
}

bool PacketSeal::Open(uint8_t channel, uint8_t* data, size_t length)
{
    // The length test comes before data[0] is read. The shortest packet accepted is 25 bytes, an
    // empty message.
    if (channel >= kChannels || length < kSealOverhead || length > 0x7FFFFFFF || data[0] >= kSealKinds)
        return false;
    const uint8_t kind = data[0];
    uint64_t counter = 0;
    for (int i = 1; i <= 8; ++i)
        counter = (counter << 8) | data[i];
    Window& window = m_Received[channel][kind];
    // Cheap refusals before any cipher work.
    if (counter == 0)
        return false;
    // Gaps pass but nothing goes back: with highest at 10, counter 13 is accepted, and 11 is
    // refused afterwards.
    if (kind != kSealUnsequenced && counter <= window.highest)
        return false;
    // With highest at 100, counter 37 is 63 behind and is looked up in bit 63, while 36 is refused
    // as too old. Testing the distance first also keeps the shift below 64, beyond which it is
    // undefined.
    if (kind == kSealUnsequenced && counter <= window.highest &&
        (window.highest - counter >= 64 || (window.seen >> (window.highest - counter)) & 1))
        return false;

    uint8_t nonce[12];
    MakeNonce(channel, kind, counter, nonce);
    uint8_t associated[kSealHeaderBytes + 1];
    std::memcpy(associated, data, kSealHeaderBytes);
    associated[kSealHeaderBytes] = channel;
    const size_t messageLength = length - kSealOverhead;
    uint8_t tag[kSealTagBytes];
    std::memcpy(tag, data + kSealHeaderBytes + messageLength, kSealTagBytes);
    int written = 0;
    int finished = 0;
    uint8_t* message = data + kSealHeaderBytes;
    const TransportCryptoFunctions* c = Crypto();
    // The message is decrypted in place before the tag is compared in the final call, so its bytes
    // mean nothing until that succeeds. The tag has to be set before then.
    const bool opened =
        c && m_OpenContext && c->EVP_DecryptInit_ex(m_OpenContext, nullptr, nullptr, nullptr, nonce) == 1 &&
        c->EVP_DecryptUpdate(m_OpenContext, nullptr, &written, associated, sizeof(associated)) == 1 &&
        c->EVP_DecryptUpdate(m_OpenContext, message, &written, message, static_cast<int>(messageLength)) == 1 &&
        c->EVP_CIPHER_CTX_ctrl(m_OpenContext, EVP_CTRL_AEAD_SET_TAG, kSealTagBytes, tag) == 1 &&
        c->EVP_DecryptFinal_ex(m_OpenContext, message + written, &finished) == 1;
    if (!opened)
    {
        // Leave no half-decrypted text behind for anyone to read.
        Cleanse(message, messageLength);
        return false;
    }
    // The window moves only after the tag has matched; otherwise a forged packet with a huge
    // counter would shut out the genuine ones that follow.
    if (counter > window.highest)
    {
        const uint64_t shift = counter - window.highest;
        // If only 5 has arrived and 8 comes next, seen goes from 1 to 8 here and to 9 below: bit 0
        // for 8, bit 3 for 5.
        window.seen = shift >= 64 ? 0 : window.seen << shift;
        window.highest = counter;
    }
    window.seen |= uint64_t(1) << (window.highest - counter);
    return true;
}

void Cleanse(void* data, size_t length)
{
    explicit_bzero(data, length);
}

bool RandomBytes(void* out, size_t length)
{
    uint8_t* bytes = static_cast<uint8_t*>(out);
    while (length > 0)
    {
        // The kernel may return fewer bytes than asked, so the loop continues from where it
        // stopped. A zero length succeeds without a call.
        const ssize_t got = getrandom(bytes, length, 0);
        if (got < 0)
        {
            // A signal interrupted the call before it gave any bytes; the same request is
            // repeated. After any other error, out may be partly filled.
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool ConstantTimeEqual(const void* a, const void* b, size_t length)
{
    const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
    const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
    uint8_t difference = 0;
    // Differing bits gather in one byte with no early exit: 0x41 against 0x43 leaves 0x02 set
    // whatever follows. The volatile reads keep the compiler from cutting the loop short. Zero
    // length compares equal.
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<uint8_t>(x[i] ^ y[i]);
    return difference == 0;
}
} // namespace transport
