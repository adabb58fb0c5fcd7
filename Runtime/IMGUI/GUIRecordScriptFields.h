#pragma once
// The GUI's side of the scripts' GUIStyle and RectOffset fields: it hands the
// scripting bridge's field commands its records and their stored form. It is
// installed when the engine runtime starts.

#include "Runtime/Mono/Serialization/ScriptGUIRecordServices.h"

class GUIRecordScriptFields : public ScriptGUIRecordServices
{
public:
    void* NewRecord(ScriptGUIRecordKind kind) override;
    void DeleteRecord(ScriptGUIRecordKind kind, void* record) override;
    void CopyRecord(ScriptGUIRecordKind kind, void* to, const void* from) override;
    size_t MinimumStreamedSize(ScriptGUIRecordKind kind) override;

    void Transfer(ScriptGUIRecordKind kind, void* record, StreamedBinaryRead<false>& transfer, const char* name,
                  TransferMetaFlags metaFlags) override;
    void Transfer(ScriptGUIRecordKind kind, void* record, StreamedBinaryRead<true>& transfer, const char* name,
                  TransferMetaFlags metaFlags) override;
    void Transfer(ScriptGUIRecordKind kind, void* record, StreamedBinaryWrite<false>& transfer, const char* name,
                  TransferMetaFlags metaFlags) override;
    void Transfer(ScriptGUIRecordKind kind, void* record, ProxyTransfer& transfer, const char* name,
                  TransferMetaFlags metaFlags) override;
    void Transfer(ScriptGUIRecordKind kind, void* record, RemapPPtrTransfer& transfer, const char* name,
                  TransferMetaFlags metaFlags) override;
    void TransferMembers(ScriptGUIRecordKind kind, void* record, SafeBinaryRead& transfer) override;
};
