/*
 * Keeps the installed message table in one atomic pointer; the release store pairs with the
 * acquire load, so another thread sees a table's contents complete.
 */
#include "Runtime/Mono/MonoScript/ScriptMessageTable.h"

#include <atomic>

namespace
{
std::atomic<ScriptMessageTable*> s_MessageTable{nullptr};
}

ScriptMessageTable* GetScriptMessageTable()
{
    return s_MessageTable.load(std::memory_order_acquire);
}

void SetScriptMessageTable(ScriptMessageTable* table)
{
    s_MessageTable.store(table, std::memory_order_release);
}

int GetScriptMessageCount()
{
    ScriptMessageTable* table = GetScriptMessageTable();
    return table ? table->GetMessageCount() : 0;
}
