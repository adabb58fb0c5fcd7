/*
 * Keeps the meta flags of nested fields on a stack whose top is mirrored in m_CurrentMetaFlags.
 * Each push stores a union: pushing 4 over 1 makes 5, and a pop brings back 1.
 */
#include "Runtime/ObjectModel/Serialization/RemapPPtrTransfer.h"

RemapPPtrTransfer::RemapPPtrTransfer(TransferInstructionFlags flags, bool writeBack)
    : TransferBase(flags), m_Callback(nullptr), m_MetaFlagStack(kMemSerialization), m_CurrentMetaFlags(0),
      m_WriteBack(writeBack)
{
    m_MetaFlagStack.push_back(0);
}

void RemapPPtrTransfer::PushMetaFlag(TransferMetaFlags flags)
{
    m_CurrentMetaFlags = m_MetaFlagStack.back() | flags;
    m_MetaFlagStack.push_back(m_CurrentMetaFlags);
}

void RemapPPtrTransfer::PopMetaFlag()
{
    if (m_MetaFlagStack.size() > 1)
        m_MetaFlagStack.pop_back();
    m_CurrentMetaFlags = m_MetaFlagStack.back();
}
