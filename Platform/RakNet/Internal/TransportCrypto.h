#pragma once
// Sealing a connection: an X25519 key agreement per connection, two keys
// drawn from it with HKDF-SHA-256 (one per direction), and every packet after
// it sealed with ChaCha20-Poly1305.
//
// A sealed packet: kind (8 bits), counter (64 bits), the encrypted message,
// the 16-byte tag. The nonce is the ENet channel, the kind and the counter;
// the kind, the counter and the channel are authenticated too, so a packet
// moved to another channel or kind does not open. Counters run per channel
// and kind from 1: reliable and sequenced packets must arrive with a counter
// above every one seen before on their channel (ENet delivers them in
// order), unsequenced ones within a window of the last 64, each once.

#include <cstddef>
#include <cstdint>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace transport
{
constexpr size_t kKeyBytes = 32;
constexpr size_t kSealHeaderBytes = 9;
constexpr size_t kSealTagBytes = 16;
constexpr size_t kSealOverhead = kSealHeaderBytes + kSealTagBytes;

enum SealKind : uint8_t
{
    kSealReliable = 0,
    kSealSequenced = 1,
    kSealUnsequenced = 2,
    kSealKinds = 3
};

// One side's key pair for one connection.
class KeyAgreement
{
public:
    KeyAgreement();
    ~KeyAgreement();
    KeyAgreement(const KeyAgreement&) = delete;
    KeyAgreement& operator=(const KeyAgreement&) = delete;

    // False when the system's random source or OpenSSL failed.
    bool Generate();
    const uint8_t* PublicKey() const { return m_Public; }
    // The keys of both directions from the other side's public key; false for
    // a key that agrees on nothing (a low-order point).
    bool Derive(const uint8_t* otherPublic, bool weAreServer, uint8_t* sendKey, uint8_t* receiveKey) const;

private:
    EVP_PKEY* m_Key;
    uint8_t m_Public[32];
};

class PacketSeal
{
public:
    PacketSeal();
    ~PacketSeal();
    PacketSeal(const PacketSeal&) = delete;
    PacketSeal& operator=(const PacketSeal&) = delete;

    bool Initialize(const uint8_t* sendKey, const uint8_t* receiveKey);
    // Seals length bytes into out (length + kSealOverhead bytes); false when
    // the cipher failed or the channel is out of range.
    bool Seal(SealKind kind, uint8_t channel, const uint8_t* data, size_t length, uint8_t* out);
    // Opens a sealed packet in place: the message is then at
    // data + kSealHeaderBytes, length - kSealOverhead bytes. False, the
    // counters unchanged, for a packet that is short, forged, changed,
    // replayed or older than its channel allows.
    bool Open(uint8_t channel, uint8_t* data, size_t length);

private:
    struct Window
    {
        uint64_t highest = 0;
        uint64_t seen = 0;  // bit i: highest - i arrived (unsequenced only)
    };
    static constexpr size_t kChannels = 33;

    EVP_CIPHER_CTX* m_SealContext;
    EVP_CIPHER_CTX* m_OpenContext;
    uint64_t m_SendCounters[kChannels][kSealKinds];
    Window m_Received[kChannels][kSealKinds];
};

// What the transport needs of cryptography besides sealing, none of which
// needs OpenSSL: wiping secrets so the compiler cannot drop it, the kernel's
// random source (false when it fails), and a comparison of secrets whose time
// does not depend on where they differ.
void Cleanse(void* data, size_t length);
bool RandomBytes(void* out, size_t length);
bool ConstantTimeEqual(const void* a, const void* b, size_t length);
} // namespace transport
