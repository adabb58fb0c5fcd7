#pragma once
// The engine messages that scripts may implement ("OnCollisionEnter",
// "OnLevelWasLoaded" ...), as the script method cache reads them. The message
// list belongs to the game-object layer; it installs its table here at start-up
// (SetScriptMessageTable). Until then no message is registered and a script
// cache holds only its fixed slots.
//
// Message i of the table owns slot kScriptMethodFixedSlotCount + i of every
// script cache's method table.

struct ScriptMessageRecord
{
    const char* name = "";
    // The managed type name scripts declare the parameter with (in "ZarvoEngine"); null for none.
    const char* scriptParameterTypeName = nullptr;
    int messageID = 0;
    // 0 no parameter, a native class ID, or one of the pseudo IDs below.
    int parameterClassID = 0;
    // kScriptMessageSentToScripts, kScriptMessageNotToDisabled.
    int options = 0;
};

enum ScriptMessageParameterClass
{
    kMessageParameterInt = 100000,
    kMessageParameterBool = 100001,
    kMessageParameterFloat = 100002,
    kMessageParameterAnyObject = 100003,
    kMessageParameterCollision = 100004,
    kMessageParameterCollision2D = 100007,
};

enum ScriptMessageOptions
{
    kScriptMessageSentToScripts = 1,
    kScriptMessageNotToDisabled = 4,
};

class ScriptMessageTable
{
public:
    virtual ~ScriptMessageTable() = default;
    virtual int GetMessageCount() const = 0;
    // index in [0, GetMessageCount()).
    virtual const ScriptMessageRecord& GetMessage(int index) const = 0;
};

// The installed table, or null. The caller keeps ownership.
ScriptMessageTable* GetScriptMessageTable();
void SetScriptMessageTable(ScriptMessageTable* table);
// 0 without a table.
int GetScriptMessageCount();
