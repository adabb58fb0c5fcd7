#pragma once
// Transfers the fields of a script's managed object through a back-end, with
// the class's cached command list (built on first use). Called by the script
// components' own transfer once they have an instance:
//
//   if (ScriptingObjectPtr instance = GetInstance())
//       TransferScriptFields(transfer, instance, GetClass(), m_ScriptCache);

#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEndsFwd.h"

struct MonoScriptCache;

void TransferScriptFields(StreamedBinaryRead<false>& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache);
void TransferScriptFields(StreamedBinaryRead<true>& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache);
void TransferScriptFields(StreamedBinaryWrite<false>& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache);
void TransferScriptFields(SafeBinaryRead& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache);
void TransferScriptFields(ProxyTransfer& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache);
void TransferScriptFields(RemapPPtrTransfer& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache);
