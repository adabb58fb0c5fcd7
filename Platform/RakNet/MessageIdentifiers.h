#pragma once
// The first byte of every packet the transport hands out. Identifiers below
// ID_USER_PACKET_ENUM are the transport's own; the engine's start there.

enum DefaultMessageIDTypes
{
    ID_PING = 1,  // an unconnected ping (answered by the transport, never handed out)
    ID_RPC = 11,  // a remote procedure call: hand it to HandleRPCPacket
    ID_CONNECTION_REQUEST_ACCEPTED = 14,
    ID_CONNECTION_ATTEMPT_FAILED = 15,
    ID_ALREADY_CONNECTED = 16,
    ID_NEW_INCOMING_CONNECTION = 17,
    ID_NO_FREE_INCOMING_CONNECTIONS = 18,
    ID_DISCONNECTION_NOTIFICATION = 19,
    ID_CONNECTION_LOST = 20,
    ID_RSA_PUBLIC_KEY_MISMATCH = 21,  // the two ends disagree on security
    ID_CONNECTION_BANNED = 22,
    ID_INVALID_PASSWORD = 23,
    ID_MODIFIED_PACKET = 26,
    ID_TIMESTAMP = 27,  // followed by the 64-bit millisecond time, then the real identifier
    ID_PONG = 28,       // followed by the 64-bit time the ping was sent
    ID_NAT_TARGET_NOT_CONNECTED = 69,
    ID_NAT_PUNCHTHROUGH_REQUEST = 70,  // NatPunchthroughClient.h
    ID_NAT_CONNECTION_TO_TARGET_LOST = 71,
    ID_NAT_CONNECT_AT = 72,
    ID_NAT_PUNCHTHROUGH_FAILED = 73,
    ID_NAT_PUNCHTHROUGH_SUCCEEDED = 74,
    // The lightweight database (LightweightDatabaseClient.h).
    ID_DATABASE_QUERY_REQUEST = 75,
    ID_DATABASE_UPDATE_ROW = 76,
    ID_DATABASE_REMOVE_ROW = 77,
    ID_DATABASE_QUERY_REPLY = 78,
    ID_DATABASE_UNKNOWN_TABLE = 79,
    ID_DATABASE_INCORRECT_PASSWORD = 80,
    ID_NAT_TYPE_DETECTION_REQUEST = 107,  // NatTypeDetectionClient.h
    ID_NAT_TYPE_DETECTION_RESULT = 108,
    ID_USER_PACKET_ENUM = 127
};
