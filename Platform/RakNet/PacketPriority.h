#pragma once
// How urgently and how reliably a message travels. The values are part of
// what the engine writes down (state synchronisation names reliability 1 and
// 3, priority 1), so they never change.

enum PacketPriority
{
    SYSTEM_PRIORITY,  // the transport's own traffic
    HIGH_PRIORITY,
    MEDIUM_PRIORITY,
    LOW_PRIORITY,
    NUMBER_OF_PRIORITIES
};

enum PacketReliability
{
    UNRELIABLE,            // may be lost, duplicated or reordered
    UNRELIABLE_SEQUENCED,  // may be lost; never delivered after a newer one of its channel
    RELIABLE,              // arrives once
    RELIABLE_ORDERED,      // arrives once, in order within its ordering channel
    RELIABLE_SEQUENCED,    // arrives once; travels as RELIABLE_ORDERED here
    NUMBER_OF_RELIABILITIES
};

// Ordering channels 0 to 31 carry the game's traffic; each orders its own messages.
constexpr int NUMBER_OF_ORDERED_STREAMS = 32;
