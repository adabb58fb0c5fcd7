#include "Runtime/CoreServices/Containers/UserList.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

void UserList::SendMessage(const ScriptMessage& message, MessageData& data)
{
    MessageDispatchTable* table = GetMessageDispatchTablePtr();
    if (table == nullptr)
        return;
    for (size_t i = m_Links.size(); i > 0;)
    {
        --i;
        if (Object* owner = m_Links[i].other->GetOwner())
            table->SendToObject(*owner, message, data);
        // A handler may have removed links: go on below what is left.
        if (i > m_Links.size())
            i = m_Links.size();
    }
}
