/*
 * Lets the scripting bridge create, copy, delete and serialize GUIStyle and RectOffset records
 * without knowing their types. Records travel as untyped pointers beside a kind, and the kind
 * alone picks the cast: kScriptGUIStyle means GUIStyle, any other value RectOffset. The Transfer
 * overloads all forward to one template, and a single static instance serves as the installed
 * service.
 */
#include "Runtime/IMGUI/GUIRecordScriptFields.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/RectOffset.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

namespace
{
// A virtual method cannot be a template, so the class has one overload per transfer type and each
// of them lands here. The record must really be of the kind passed, as nothing checks the cast.
template <class TransferFunction>
void TransferNode(ScriptGUIRecordKind kind, void* record, TransferFunction& transfer, const char* name,
                  TransferMetaFlags metaFlags)
{
    if (kind == kScriptGUIStyle)
        transfer.Transfer(*static_cast<GUIStyle*>(record), name, metaFlags);
    else
        transfer.Transfer(*static_cast<RectOffset*>(record), name, metaFlags);
}

GUIRecordScriptFields s_GUIRecordScriptFields;

void InstallGUIRecordScriptFields()
{
    ScriptGUIRecordServices::Install(&s_GUIRecordScriptFields);
}

void RemoveGUIRecordScriptFields()
{
    // Withdraws the service only while it is still this instance; one installed later in its place
    // is left alone.
    if (&ScriptGUIRecordServices::Get() == &s_GUIRecordScriptFields)
        ScriptGUIRecordServices::Install(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_InstallAtEngineStart(InstallGUIRecordScriptFields, RemoveGUIRecordScriptFields);
} // namespace

void* GUIRecordScriptFields::NewRecord(ScriptGUIRecordKind kind)
{
    if (kind == kScriptGUIStyle)
        return ZARVO_NEW(GUIStyle, kMemDefault)();
    return ZARVO_NEW(RectOffset, kMemDefault)();
}

// The kind must be the one given to NewRecord, since it decides which destructor runs. The memory
// label must match the one used there too.
void GUIRecordScriptFields::DeleteRecord(ScriptGUIRecordKind kind, void* record)
{
    if (kind == kScriptGUIStyle)
        ZARVO_DELETE(static_cast<GUIStyle*>(record), kMemDefault);
    else
        ZARVO_DELETE(static_cast<RectOffset*>(record), kMemDefault);
}

// Assigns over an existing record, so the target must already be constructed, for example by
// NewRecord.
void GUIRecordScriptFields::CopyRecord(ScriptGUIRecordKind kind, void* to, const void* from)
{
    if (kind == kScriptGUIStyle)
        *static_cast<GUIStyle*>(to) = *static_cast<const GUIStyle*>(from);
    else
        *static_cast<RectOffset*>(to) = *static_cast<const RectOffset*>(from);
}

size_t GUIRecordScriptFields::MinimumStreamedSize(ScriptGUIRecordKind kind)
{
    return kind == kScriptGUIStyle ? GUIStyle::MinimumStreamedSize() : RectOffset::MinimumStreamedSize();
}

void GUIRecordScriptFields::Transfer(ScriptGUIRecordKind kind, void* record, StreamedBinaryRead<false>& transfer,
                                     const char* name, TransferMetaFlags metaFlags)
{
    TransferNode(kind, record, transfer, name, metaFlags);
}

void GUIRecordScriptFields::Transfer(ScriptGUIRecordKind kind, void* record, StreamedBinaryRead<true>& transfer,
                                     const char* name, TransferMetaFlags metaFlags)
{
    TransferNode(kind, record, transfer, name, metaFlags);
}

void GUIRecordScriptFields::Transfer(ScriptGUIRecordKind kind, void* record, StreamedBinaryWrite<false>& transfer,
                                     const char* name, TransferMetaFlags metaFlags)
{
    TransferNode(kind, record, transfer, name, metaFlags);
}

void GUIRecordScriptFields::Transfer(ScriptGUIRecordKind kind, void* record, ProxyTransfer& transfer,
                                     const char* name, TransferMetaFlags metaFlags)
{
    TransferNode(kind, record, transfer, name, metaFlags);
}

void GUIRecordScriptFields::Transfer(ScriptGUIRecordKind kind, void* record, RemapPPtrTransfer& transfer,
                                     const char* name, TransferMetaFlags metaFlags)
{
    TransferNode(kind, record, transfer, name, metaFlags);
}

// Runs the record's own Transfer on the reader, with no name or flags, whereas TransferNode hands
// the whole record over as a named node.
void GUIRecordScriptFields::TransferMembers(ScriptGUIRecordKind kind, void* record, SafeBinaryRead& transfer)
{
    if (kind == kScriptGUIStyle)
        static_cast<GUIStyle*>(record)->Transfer(transfer);
    else
        static_cast<RectOffset*>(record)->Transfer(transfer);
}
