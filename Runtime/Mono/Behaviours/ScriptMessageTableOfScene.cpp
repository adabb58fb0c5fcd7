// The engine messages that scripts may implement, as the script method cache
// reads them: the scene's messages that are sent to scripts, in message-ID
// order. MonoBehaviour's class start-up installs the table once the scene has
// given the messages their IDs.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/Behaviours/ScriptMessageTableOfScene.h"
#include "Runtime/Mono/MonoScript/ScriptMessageTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <algorithm>

namespace
{
class SceneScriptMessageTable final : public ScriptMessageTable
{
public:
    void Build()
    {
        m_Records.clear();
        for (ScriptMessage* message = ScriptMessage::GetFirstListed(); message; message = message->GetNextListed())
        {
            if (message->GetMessageID() < 0 || !message->HasOption(ScriptMessage::kSendToScripts))
                continue;
            ScriptMessageRecord record;
            record.name = message->GetName();
            record.scriptParameterTypeName = message->GetScriptParameterTypeName();
            record.messageID = message->GetMessageID();
            record.parameterClassID = message->GetParameterClassID();
            record.options = message->GetOptions();
            m_Records.push_back(record);
        }
        std::sort(m_Records.begin(), m_Records.end(),
                  [](const ScriptMessageRecord& a, const ScriptMessageRecord& b) { return a.messageID < b.messageID; });
    }

    int GetMessageCount() const override { return static_cast<int>(m_Records.size()); }
    const ScriptMessageRecord& GetMessage(int index) const override { return m_Records[index]; }

private:
    dynamic_array<ScriptMessageRecord> m_Records{kMemScriptManager};
};

SceneScriptMessageTable* s_Table = nullptr;
} // namespace

void InstallSceneScriptMessageTable()
{
    if (!s_Table)
        s_Table = ZARVO_NEW(SceneScriptMessageTable, kMemScriptManager)();
    s_Table->Build();
    SetScriptMessageTable(s_Table);
}

void RemoveSceneScriptMessageTable()
{
    if (GetScriptMessageTable() == s_Table)
        SetScriptMessageTable(nullptr);
    if (s_Table)
        ZARVO_DELETE(s_Table, kMemScriptManager);
    s_Table = nullptr;
}
