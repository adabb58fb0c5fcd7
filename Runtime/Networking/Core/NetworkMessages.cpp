/*
 * Turns the engine's network records into bit streams and back. A Write and its Read must name the
 * same fields in the same order, since nothing on the wire marks a field. A reader stops at the
 * first field it finds missing, so a record may be partly filled after false and holds a message
 * only after true. Counts and lengths are compared with the unread bits before memory is sized by
 * them. The instantiate, destroy and batch arguments carry no identifier, so their reader must
 * already know which they are.
 */
#include "Runtime/Networking/Core/NetworkMessages.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/MessageIdentifiers.h"

namespace
{
// Takes the byte off the stream even when it differs, so a stream refused by one record has to be
// rewound before another can read it.
bool ReadIdentifier(RakNet::BitStream& stream, uint8_t expected)
{
    uint8_t identifier = 0;
    return stream.Read(identifier) && identifier == expected;
}

void WriteIdentifier(RakNet::BitStream& stream, uint8_t identifier)
{
    stream.Write(identifier);
}

// Each field read only when the whole field is there.
bool ReadFloats(RakNet::BitStream& stream, float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!stream.Read(values[i]))
            return false;
    return true;
}
} // namespace

uint8_t GetPacketIdentifier(const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0)
        return 0;
    // The identifier and the time fill bytes 0 to 8, so the real identifier is byte 9. A packet of
    // 9 bytes or fewer has none, and ID_TIMESTAMP itself comes back.
    if (data[0] == ID_TIMESTAMP && length > 9)
        return data[9];
    return data[0];
}

void ClientInitRequest::Write(RakNet::BitStream& stream) const
{
    WriteIdentifier(stream, ID_USER_CLIENT_INIT);
    stream.Write(protocolVersion);
}

// Ignores whatever follows the version, so it also accepts the longer RelayedClientInit, which
// starts with the same two fields.
bool ClientInitRequest::Read(RakNet::BitStream& stream)
{
    return ReadIdentifier(stream, ID_USER_CLIENT_INIT) && stream.Read(protocolVersion);
}

namespace
{
// A password as the proxy's messages carry it: a bit, and when set its length and bytes.
void WritePassword(RakNet::BitStream& stream, const EngineString& password)
{
    stream.Write(!password.empty());
    if (!password.empty())
    {
        stream.Write(static_cast<int32_t>(password.size()));
        stream.Write(password.data(), static_cast<unsigned>(password.size()));
    }
}

bool ReadPassword(RakNet::BitStream& stream, EngineString& password)
{
    bool hasPassword = false;
    password.clear();
    if (!stream.Read(hasPassword))
        return false;
    if (!hasPassword)
        return true;
    int32_t length = 0;
    // The product is taken in 64 bits: a length of 536870912 times 8 is 4294967296, which would
    // wrap to 0 in 32 bits and pass. The sign is tested first, as a negative length would convert
    // to a huge one.
    if (!stream.Read(length) || length < 0 || uint64_t(length) * 8 > stream.GetNumberOfUnreadBits())
        return false;
    password.resize(static_cast<size_t>(length));
    return stream.Read(password.data(), static_cast<unsigned>(length));
}
} // namespace

void ProxyClientInit::Write(RakNet::BitStream& stream) const
{
    WriteIdentifier(stream, ID_USER_PROXY_CLIENT_INIT);
    stream.Write(protocolVersion);
    stream.Write(serverAddress);
    WritePassword(stream, password);
    stream.Write(useNat);
    stream.Write(trailer);
}

bool ProxyClientInit::Read(RakNet::BitStream& stream)
{
    return ReadIdentifier(stream, ID_USER_PROXY_CLIENT_INIT) && stream.Read(protocolVersion) &&
           stream.Read(serverAddress) && ReadPassword(stream, password) && stream.Read(useNat) && stream.Read(trailer);
}

void RelayedClientInit::Write(RakNet::BitStream& stream) const
{
    WriteIdentifier(stream, ID_USER_CLIENT_INIT);
    stream.Write(protocolVersion);
    WritePassword(stream, password);
}

bool RelayedClientInit::Read(RakNet::BitStream& stream)
{
    if (!ReadIdentifier(stream, ID_USER_CLIENT_INIT) || !stream.Read(protocolVersion))
        return false;
    password.clear();
    // No bits left means the plain ClientInitRequest form, a valid join with an empty password;
    // bits that remain must make a whole password field.
    return stream.GetNumberOfUnreadBits() == 0 || ReadPassword(stream, password);
}

uint32_t ClientInitReply::BatchCount(int minimumAllocatable, int batchSize)
{
    if (batchSize <= 0)
        return 0;
    // Rounds up: 100 identifiers in batches of 50 give 99 / 50 + 1 = 2, and 101 give 100 / 50 + 1
    // = 3. A minimum far enough below zero makes the sum negative, which the next line turns into
    // 0.
    const int count = (minimumAllocatable - 1) / batchSize + 1;
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

void ClientInitReply::Write(RakNet::BitStream& stream) const
{
    WriteIdentifier(stream, ID_USER_CLIENT_INIT_REPLY);
    stream.Write(version);
    stream.Write(serverPlayerID);
    stream.Write(clientPlayerID);
    stream.Write(batchSize);
    stream.Write(static_cast<uint32_t>(batches.size()));
    for (uint32_t batch : batches)
        stream.Write(batch);
}

bool ClientInitReply::Read(RakNet::BitStream& stream)
{
    uint32_t count = 0;
    if (!ReadIdentifier(stream, ID_USER_CLIENT_INIT_REPLY) || !stream.Read(version) || !stream.Read(serverPlayerID) ||
        !stream.Read(clientPlayerID) || !stream.Read(batchSize) || !stream.Read(count) ||
        uint64_t(count) * 32 > stream.GetNumberOfUnreadBits())
        return false;
    // The entries need no initial value, for the loop sets each one; the bits checked above cover
    // them all, so these reads are not tested.
    batches.resize_uninitialized(count);
    for (uint32_t& batch : batches)
        stream.Read(batch);
    return true;
}

void RelayHeader::Write(RakNet::BitStream& stream) const
{
    WriteIdentifier(stream, ID_USER_PROXY_HEADER);
    stream.Write(finalReceiver);
}

bool RelayHeader::Read(RakNet::BitStream& stream)
{
    return ReadIdentifier(stream, ID_USER_PROXY_HEADER) && stream.Read(finalReceiver);
}

bool RelayedEnvelope::Read(const uint8_t* data, size_t length)
{
    if (data == nullptr || length <= kInnerOffset || data[0] != ID_USER_PROXY_RELAYED)
        return false;
    // Reads bytes 1 to 6 in place (the false means no copy), which is why the const is cast away.
    // Six bytes hold exactly the 48-bit address, so the read's result needs no test.
    RakNet::BitStream stream(const_cast<uint8_t*>(data) + 1, static_cast<unsigned>(kInnerOffset - 1), false);
    stream.Read(client);
    innerIdentifier = GetPacketIdentifier(data + kInnerOffset, length - kInnerOffset);
    return true;
}

// The head comes to 7 bytes, kInnerOffset, so the inner message starts on a byte boundary and can
// be appended unchanged.
void RelayedEnvelope::WriteHead(RakNet::BitStream& stream) const
{
    WriteIdentifier(stream, ID_USER_PROXY_RELAYED);
    stream.Write(client);
}

void ProxyRegistration::Write(RakNet::BitStream& stream) const
{
    WriteIdentifier(stream, ID_USER_PROXY_INIT);
    stream.Write(version);
}

// A ProxyAnswer begins with the same identifier and an int32_t, so this reader would accept one
// too: the two are told apart by who receives them, not by their bytes.
bool ProxyRegistration::Read(RakNet::BitStream& stream)
{
    return ReadIdentifier(stream, ID_USER_PROXY_INIT) && stream.Read(version);
}

void ProxyAnswer::Write(RakNet::BitStream& stream) const
{
    WriteIdentifier(stream, ID_USER_PROXY_INIT);
    stream.Write(proxyVersion);
    stream.Write(relayPort);
}

bool ProxyAnswer::Read(RakNet::BitStream& stream)
{
    return ReadIdentifier(stream, ID_USER_PROXY_INIT) && stream.Read(proxyVersion) && stream.Read(relayPort);
}

void RemoveRPCsRequest::Write(RakNet::BitStream& stream) const
{
    WriteIdentifier(stream, ID_USER_REMOVE_RPCS);
    stream.Write(playerID);
    WriteNetworkViewID(viewID, stream);
    stream.Write(groupMask);
}

bool RemoveRPCsRequest::Read(RakNet::BitStream& stream)
{
    return ReadIdentifier(stream, ID_USER_REMOVE_RPCS) && stream.Read(playerID) && ReadNetworkViewID(stream, viewID) &&
           stream.Read(groupMask);
}

void StateUpdateHead::Write(RakNet::BitStream& stream) const
{
    // The proxy takes its byte off the front, and ID_TIMESTAMP has to lead what remains for
    // GetPacketIdentifier to find the identifier behind the time.
    if (throughProxy)
        WriteIdentifier(stream, ID_USER_PROXY_CLIENT_MESSAGE);
    if (hasTimestamp)
    {
        WriteIdentifier(stream, ID_TIMESTAMP);
        stream.Write(timestamp);
    }
    WriteIdentifier(stream, identifier);
    WriteNetworkViewID(viewID, stream);
}

bool StateUpdateHead::Read(RakNet::BitStream& stream)
{
    throughProxy = false;
    hasTimestamp = false;
    timestamp = 0;
    if (!stream.Read(identifier))
        return false;
    // The first byte is either the identifier or ID_TIMESTAMP; in the second case the identifier
    // is read again from behind the time.
    if (identifier == ID_TIMESTAMP)
    {
        hasTimestamp = true;
        if (!stream.Read(timestamp) || !stream.Read(identifier))
            return false;
    }
    if (identifier != ID_USER_ENGINE_STATE_UPDATE && identifier != ID_USER_ENGINE_STATE_DELTA)
        return false;
    return ReadNetworkViewID(stream, viewID);
}

void NetworkInstantiateArguments::Write(RakNet::BitStream& stream) const
{
    stream.Write(group);
    for (uint32_t word : prefab.data)
        stream.Write(word);
    stream.Write(componentIndex);
    stream.Write(position.x);
    stream.Write(position.y);
    stream.Write(position.z);
    stream.Write(rotation.x);
    stream.Write(rotation.y);
    stream.Write(rotation.z);
    stream.Write(rotation.w);
    stream.Write(static_cast<int32_t>(viewIDs.size()));
    for (const NetworkViewID& viewID : viewIDs)
        WriteNetworkViewID(viewID, stream);
}

bool NetworkInstantiateArguments::Read(RakNet::BitStream& stream)
{
    if (!stream.Read(group))
        return false;
    for (uint32_t& word : prefab.data)
        if (!stream.Read(word))
            return false;
    float position3[3];
    float rotation4[4];
    int32_t count = 0;
    if (!stream.Read(componentIndex) || !ReadFloats(stream, position3, 3) || !ReadFloats(stream, rotation4, 4) ||
        !stream.Read(count))
        return false;
    // Set only once all seven floats and the count were read, so a packet cut short before that
    // leaves the old position and rotation.
    position = Vector3f(position3[0], position3[1], position3[2]);
    rotation = Quaternionf(rotation4[0], rotation4[1], rotation4[2], rotation4[3]);
    // Every identifier takes 16 bits at least; no prefab has more views than the cap.
    if (count < 0 || count > kMaximumViewIDs || uint64_t(count) * 16 > stream.GetNumberOfUnreadBits())
        return false;
    viewIDs.resize_uninitialized(static_cast<size_t>(count));
    // The test above reckons with the shortest form, but a long identifier takes 32 bits, so each
    // read can still run out.
    for (NetworkViewID& viewID : viewIDs)
        if (!ReadNetworkViewID(stream, viewID))
            return false;
    return true;
}

void NetworkDestroyArguments::Write(RakNet::BitStream& stream) const
{
    WriteNetworkViewID(viewID, stream);
}

bool NetworkDestroyArguments::Read(RakNet::BitStream& stream)
{
    return ReadNetworkViewID(stream, viewID);
}

void ReceiveViewIDBatchArguments::Write(RakNet::BitStream& stream) const
{
    stream.Write(batch);
}

bool ReceiveViewIDBatchArguments::Read(RakNet::BitStream& stream)
{
    return stream.Read(batch);
}

void TesterRequest::Write(RakNet::BitStream& stream) const
{
    WriteIdentifier(stream, ID_TESTER_REQUEST);
    stream.Write(port);
}

bool TesterRequest::Read(RakNet::BitStream& stream)
{
    return ReadIdentifier(stream, ID_TESTER_REQUEST) && stream.Read(port);
}

bool TesterAnswer::Read(const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0)
        return false;
    identifier = data[0];
    // This answer is complete in one byte; natType keeps its earlier value.
    if (identifier == ID_TESTER_PORT_BLOCKED)
        return true;
    if (identifier != ID_NAT_TYPE_DETECTION_RESULT || length < 2)
        return false;
    natType = data[1];
    return true;
}
