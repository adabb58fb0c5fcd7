#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

#include <cstdio>
#include <cstdlib>

void RuntimeInitializerTable::Add(RuntimeInitializerFunction init, RuntimeInitializerFunction cleanup, int order)
{
    if (m_Count >= kMaxEntries)
    {
        // Runs during static initialisation, before anything could handle an error.
        char message[256];
        snprintf(message, sizeof(message),
                 "AddRuntimeInitializer: more than %d runtime initialisers registered; the table is full. "
                 "Raise RuntimeInitializerTable::kMaxEntries.",
                 kMaxEntries);
        LogMessage(message, 0, __FILE__, __LINE__, kLogModeError, 0, 0);
        fprintf(stderr, "%s\n", message);
        abort();
    }
    m_Entries[m_Count++] = RuntimeInitializerEntry{order, init, cleanup};
}

void RuntimeInitializerTable::RunInitializers()
{
    // Stable insertion sort: entries of equal order keep their registration order.
    for (int i = 1; i < m_Count; ++i)
    {
        const RuntimeInitializerEntry entry = m_Entries[i];
        int j = i;
        for (; j > 0 && m_Entries[j - 1].order > entry.order; --j)
            m_Entries[j] = m_Entries[j - 1];
        m_Entries[j] = entry;
    }
    // An init may register further entries: the count is read again each time.
    for (int i = 0; i < m_Count; ++i)
    {
        if (m_Entries[i].init)
            m_Entries[i].init();
    }
}

void RuntimeInitializerTable::RunCleanups()
{
    for (int i = m_Count - 1; i >= 0; --i)
    {
        if (m_Entries[i].cleanup)
            m_Entries[i].cleanup();
    }
}

RuntimeInitializerTable& GetRuntimeInitializerTable()
{
    // Zero-initialised static storage: usable by any static initialiser, whatever the order.
    static RuntimeInitializerTable s_Table;
    return s_Table;
}

void AddRuntimeInitializer(RuntimeInitializerFunction init, RuntimeInitializerFunction cleanup, int order)
{
    GetRuntimeInitializerTable().Add(init, cleanup, order);
}

void RunRuntimeInitializers()
{
    GetRuntimeInitializerTable().RunInitializers();
}

void RunRuntimeCleanups()
{
    GetRuntimeInitializerTable().RunCleanups();
}
