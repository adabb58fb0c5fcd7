#pragma once
// Byte-order conversion of navigation mesh data (NavMeshTypes.h), for data
// stored for a machine of the other byte order. Each routine checks the
// magic, version and sizes before it converts a record and never reads or
// writes past the size it is given.
//
//   if (!dtNavMeshSetSwapEndian(&blob[0], int(blob.size())))
//       ... damaged: what came before the fault is converted, the rest not ...

// Converts a whole tile set between the two byte orders, in either direction:
// the stored order is the one in which its magic reads 'MSET'. True exactly
// when the header is a set's, every entry and its tile's sections lie inside
// size and the entries end exactly at size. An empty set converts whatever
// its stored order.
bool dtNavMeshSetSwapEndian(unsigned char* blob, int size);

// Reverses the bytes of the 26 header words of a tile whose magic and version
// read 'DNAV' 13 in either byte order; false (nothing changed) otherwise or
// when size is below the header's 104 bytes.
bool SwapNavMeshTileHeader(unsigned char* data, int size);

// Converts the sections of a tile whose header is in the machine's own order
// (so: before its header when converting to the other order, after it when
// converting from it). False, with nothing changed, when the header is not
// a tile's in the machine's order or its counts do not add up to size.
bool SwapNavMeshTileBody(unsigned char* data, int size);
