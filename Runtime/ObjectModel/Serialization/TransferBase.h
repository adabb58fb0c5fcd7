#pragma once
// TransferBase: what every transfer back-end starts with (the transfer flags
// and a user-data pointer) and the defaults of the operations that only some
// back-ends give a meaning. A class's transfer function is a template over the
// back-end and is written once for all of them:
//
//   template <class TransferFunction>
//   void Light::Transfer(TransferFunction& transfer)
//   {
//       Super::Transfer(transfer);
//       transfer.SetVersion(2);
//       transfer.Transfer(m_Intensity, "m_Intensity");          // float
//       transfer.Transfer(m_Shadows, "m_Shadows");              // bool
//       transfer.Align();                                       // after 1-byte fields
//       transfer.Transfer(m_CullingMask, "m_CullingMask", kMetaFlagHidden);
//       transfer.Transfer(m_Names, "m_Names");                  // std::vector<EngineString>
//       if (transfer.IsVersion(1))
//           ...                                                 // only SafeBinaryRead can answer true
//   }
//
// Back-ends (TransferBackEnds.h): ProxyTransfer (type trees),
// StreamedBinaryRead<false|true> and StreamedBinaryWrite<false> (the wire
// format), SafeBinaryRead (type-tree-checked reading) and RemapPPtrTransfer
// (visiting references). Each hides the defaults below with its own versions;
// the calls are resolved at compile time, so none is virtual.

#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

struct StreamingInfo;

class TransferBase
{
public:
    explicit TransferBase(TransferInstructionFlags flags = 0) : m_Flags(flags), m_UserData(nullptr) {}

    TransferInstructionFlags GetFlags() const { return m_Flags; }
    void SetFlags(TransferInstructionFlags flags) { m_Flags = flags; }
    bool HasFlag(TransferInstructionFlags flag) const { return (m_Flags & flag) != 0; }
    void* GetUserData() const { return m_UserData; }
    void SetUserData(void* userData) { m_UserData = userData; }

    // References travel as (file ID, path ID).
    bool NeedsInstanceIDRemapping() const { return HasFlag(kReadWriteFromSerializedFile); }
    bool ConvertEndianess() const { return HasFlag(kSwapEndianess); }
    // Components skip their game-object link and game objects their component list.
    bool SkipsGameObjectLinks() const { return HasFlag(kSkipGameObjectLinks); }

    // What the back-end does with the fields.
    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return false; }
    static constexpr bool IsGeneratingTypeTree() { return false; }
    static constexpr bool IsRemapPPtrTransfer() { return false; }
    static constexpr bool IsSafeBinaryRead() { return false; }
    static constexpr bool IsStreamedBinaryRead() { return false; }

    // Versions: only the type-tree-checked reader sees stored versions; the
    // others read and write the current layout.
    void SetVersion(int) {}
    bool IsCurrentVersion() const { return true; }
    bool IsVersion(int) const { return false; }
    bool IsVersionAtMost(int) const { return false; }

    void Align() {}

    // The meta-flag stack exists only where a callback sees it (RemapPPtrTransfer).
    void PushMetaFlag(TransferMetaFlags) {}
    void PopMetaFlag() {}

    // Resource images exist only for the streamed reader.
    void SetActiveResourceImage(int) {}
    bool ReadStreamingInfo(StreamingInfo*) { return false; }

protected:
    TransferInstructionFlags m_Flags;
    void* m_UserData;
};
