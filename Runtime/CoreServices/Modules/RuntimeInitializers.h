#pragma once
// Runtime initialisers: (init, cleanup) pairs that translation units register
// from their static initialisers, so that engine start can build and process
// exit can free their process-wide objects without the core knowing them.
//
//   static void InitMyTable() { ... }
//   static void CleanupMyTable() { ... }
//   static RegisterRuntimeInitializeAndCleanup s_MyTable(InitMyTable, CleanupMyTable);
//
// Inits run at engine start in ascending order (equal orders in registration
// order); cleanups run at exit in the reverse of that.

typedef void (*RuntimeInitializerFunction)();

struct RuntimeInitializerEntry
{
    int order;
    RuntimeInitializerFunction init;     // may be null
    RuntimeInitializerFunction cleanup;  // may be null
};

class RuntimeInitializerTable
{
public:
    static constexpr int kMaxEntries = 40;

    // Registering more than kMaxEntries is a programming error: it stops the process.
    void Add(RuntimeInitializerFunction init, RuntimeInitializerFunction cleanup, int order);
    void RunInitializers();
    void RunCleanups();

    int GetCount() const { return m_Count; }
    const RuntimeInitializerEntry& GetEntry(int index) const { return m_Entries[index]; }

private:
    RuntimeInitializerEntry m_Entries[kMaxEntries] = {};
    int m_Count = 0;
};

// The process-wide table.
RuntimeInitializerTable& GetRuntimeInitializerTable();
void AddRuntimeInitializer(RuntimeInitializerFunction init, RuntimeInitializerFunction cleanup, int order);
void RunRuntimeInitializers();
void RunRuntimeCleanups();

struct RegisterRuntimeInitializeAndCleanup
{
    RegisterRuntimeInitializeAndCleanup(RuntimeInitializerFunction init, RuntimeInitializerFunction cleanup,
                                        int order = 0)
    {
        AddRuntimeInitializer(init, cleanup, order);
    }
};
