#pragma once
// Static modules: optional engine modules (navigation, animation, physics,
// terrain, 2D physics, audio, UI, procedural materials) that register their classes and their
// internal calls through callbacks, so the core never names them.
//
// Each module library announces its registration function from a static
// initialiser with SetStaticModuleRegistration; RegisterStaticModules calls the
// announced ones in the fixed module order, and each of those registers the
// module's ModuleCallbacks.

struct ClassRegistrationContext;

struct ModuleCallbacks
{
    void (*registerClasses)(ClassRegistrationContext& context);  // may be null
    void (*registerInternalCalls)();                             // may be null
};

enum StaticModule
{
    kStaticModuleNavigation,
    kStaticModuleAnimation,  // legacy animation and clips
    kStaticModulePhysics,
    kStaticModuleTerrain,
    kStaticModulePhysics2D,
    kStaticModuleAudio,
    kStaticModuleUI,
    kStaticModuleProceduralMaterials,
    kStaticModuleCount
};

constexpr int kMaxModuleCallbacks = 10;

typedef void (*StaticModuleRegistrationFunction)();
void SetStaticModuleRegistration(StaticModule module, StaticModuleRegistrationFunction registration);

// Appends a module's callbacks; more than kMaxModuleCallbacks is a programming error that stops the process.
void RegisterModuleCallbacks(const ModuleCallbacks& callbacks);
void RegisterStaticModules();
// Both register the static modules first when none are registered yet.
void RegisterAllModuleClasses(ClassRegistrationContext& context);
void RegisterAllModuleInternalCalls();

int GetRegisteredModuleCount();

// A module's internal-call tables are generated into the script bindings,
// which link the module, so the module cannot name them. The generated code
// installs each module's table registration here from a static initialiser;
// the module's own registerInternalCalls callback runs it
// (RunStaticModuleInternalCalls does nothing when the bindings are not linked).
typedef void (*ModuleInternalCallTables)();
void SetStaticModuleInternalCalls(StaticModule module, ModuleInternalCallTables tables);
void RunStaticModuleInternalCalls(StaticModule module);
