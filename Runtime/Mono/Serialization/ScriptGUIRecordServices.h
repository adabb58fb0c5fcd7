#pragma once
// The native records behind the scripts' GUIStyle and RectOffset objects, as
// script fields transfer them. The records and their stored form belong to
// the immediate-mode GUI, above the scripting bridge, which installs this at
// start-up. Without it no record exists: such fields are neither stored nor
// read (and their type tree lacks them), which the first call logs.
//
// A record is opaque here. Every field command works on a temporary one:
//
//   ScriptGUIRecordServices& gui = ScriptGUIRecordServices::Get();
//   void* temporary = gui.NewRecord(kScriptGUIStyle);   // the default record
//   gui.Transfer(kScriptGUIStyle, temporary, transfer, "style", metaFlags);
//   gui.CopyRecord(kScriptGUIStyle, wrappersRecord, temporary);
//   gui.DeleteRecord(kScriptGUIStyle, temporary);

#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEndsFwd.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <cstddef>

enum ScriptGUIRecordKind
{
    kScriptGUIStyle,
    kScriptGUIRectOffset,
};

class ScriptGUIRecordServices : public Service<ScriptGUIRecordServices>
{
public:
    static constexpr const char* kServiceName = "The immediate-mode GUI";
    static constexpr const char* kMissingText =
        "The immediate-mode GUI is not built into this program: script fields of type GUIStyle and RectOffset stay empty";
    virtual ~ScriptGUIRecordServices() = default;

    // A new default record of the kind; null without the GUI.
    virtual void* NewRecord(ScriptGUIRecordKind /*kind*/)
    {
        ReportMissing("GUIStyle and RectOffset script fields");
        return nullptr;
    }
    virtual void DeleteRecord(ScriptGUIRecordKind /*kind*/, void* /*record*/) {}
    // Member-wise assignment; both records exist.
    virtual void CopyRecord(ScriptGUIRecordKind /*kind*/, void* /*to*/, const void* /*from*/) {}
    // The fewest bytes one stored record takes: what a stored count is checked against.
    virtual size_t MinimumStreamedSize(ScriptGUIRecordKind /*kind*/) { return 4; }

    // The record as the node `name` of the back-end, with the record type's own layout.
    virtual void Transfer(ScriptGUIRecordKind, void*, StreamedBinaryRead<false>&, const char*, TransferMetaFlags) {}
    virtual void Transfer(ScriptGUIRecordKind, void*, StreamedBinaryRead<true>&, const char*, TransferMetaFlags) {}
    virtual void Transfer(ScriptGUIRecordKind, void*, StreamedBinaryWrite<false>&, const char*, TransferMetaFlags) {}
    virtual void Transfer(ScriptGUIRecordKind, void*, ProxyTransfer&, const char*, TransferMetaFlags) {}
    virtual void Transfer(ScriptGUIRecordKind, void*, RemapPPtrTransfer&, const char*, TransferMetaFlags) {}
    // Only the members, by name, inside the node the caller has begun.
    virtual void TransferMembers(ScriptGUIRecordKind, void*, SafeBinaryRead&) {}
};
