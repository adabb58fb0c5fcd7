#pragma once
// The name of a network view on every peer of a session. Scene identifiers
// come with the level (the same numbers on every peer, told apart between
// levels by the level prefix); allocated identifiers are handed out at run
// time from batches the server gives each peer (ViewIDBatchAllocator). The
// unassigned identifier is the allocated number 0.

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

#include <cstddef>
#include <cstdint>

namespace RakNet
{
class BitStream;
}

struct NetworkViewID
{
    enum
    {
        kAllocatedID = 0,
        kSceneID = 1,
    };

    uint32_t m_LevelPrefix = 0;  // never serialized
    uint32_t m_ID = 0;
    uint32_t m_Type = kAllocatedID;

    static NetworkViewID GetUnassignedViewID() { return NetworkViewID(); }
    static NetworkViewID MakeAllocated(uint32_t id)
    {
        NetworkViewID viewID;
        viewID.m_ID = id;
        return viewID;
    }
    static NetworkViewID MakeScene(uint32_t id, uint32_t levelPrefix)
    {
        NetworkViewID viewID;
        viewID.m_LevelPrefix = levelPrefix;
        viewID.m_ID = id;
        viewID.m_Type = kSceneID;
        return viewID;
    }

    bool IsSceneID() const { return m_Type == kSceneID; }
    bool IsAllocatedID() const { return m_Type == kAllocatedID; }
    bool IsUnassigned() const { return *this == NetworkViewID(); }

    // "SceneID: %u Level Prefix: %u" or "AllocatedID: %u", for log lines.
    EngineString ToString() const;

    bool operator==(const NetworkViewID& other) const
    {
        return m_LevelPrefix == other.m_LevelPrefix && m_ID == other.m_ID && m_Type == other.m_Type;
    }
    bool operator!=(const NetworkViewID& other) const { return !(*this == other); }

    // Serialized as "NetworkViewID": "m_ID", then "m_Type" ("unsigned int").
    static const char* GetTypeString() { return "NetworkViewID"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_Type, "m_Type");
    }
};

// The compact encoding on a bit stream, 16 or 32 bits: "long" (1 bit), in the
// long form "wide" (1 bit, always 0 when written), "allocated" (1 bit), then
//   scene, short:     ID below 1024 and prefix at most 15: prefix 4, ID 10 bits
//   scene, long:      ID at most 16383 and prefix at most 32767: prefix 15, ID 14 bits
//   allocated, short: ID at most 16383: ID 14 bits
//   allocated, long:  ID at most 536870911: ID 29 bits
// An identifier outside these ranges cannot be encoded: nothing is written
// and the result is false.
bool WriteNetworkViewID(const NetworkViewID& viewID, RakNet::BitStream& stream);
// Whether the identifier has a compact form (WriteNetworkViewID would write it).
bool CanWriteNetworkViewID(const NetworkViewID& viewID);
// False, with the unassigned identifier, when the stream holds fewer bits than
// the form it announces (or fewer than 16). The 64-bit form ("wide" set),
// which nothing writes, reads as number 0 of its kind.
bool ReadNetworkViewID(RakNet::BitStream& stream, NetworkViewID& viewID);
