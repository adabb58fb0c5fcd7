#pragma once
// The transfer back-ends by name, for headers that take one by reference;
// TransferBackEnds.h defines them.

class SafeBinaryRead;
template <bool kSwapEndianess>
class StreamedBinaryRead;
class ProxyTransfer;
class RemapPPtrTransfer;
template <bool kSwapEndianess>
class StreamedBinaryWrite;
