#pragma once
// Builds the command lists of a script class: which managed fields are
// serialized, in which order, and which command each one gets for a back-end
// kind. Lists are built once per class and kind and cached on the class's
// MonoScriptCache; the byte-swapped read, rare, is built per call.

#include "Runtime/Mono/Serialization/ScriptFieldCommand.h"

struct CommonScriptingClasses;
struct MonoScriptCache;

// The callbacks of one back-end kind.
struct ScriptFieldCallbacks
{
    ScriptFieldCommandCallback value = nullptr;
    ScriptFieldCommandCallback nestedClass = nullptr;
    ScriptFieldCommandCallback classArray = nullptr;
    ScriptFieldCommandCallback valueArray = nullptr;
    ScriptFieldCommandCallback serializationCallback = nullptr;
};
// Null for a kind without commands.
const ScriptFieldCallbacks* GetScriptFieldCallbacks(TransferKind kind);

// One candidate field while a class is walked.
struct ScriptFieldInfo
{
    ScriptingFieldPtr field = nullptr;
    ScriptingClassPtr typeClass = nullptr;
    ScriptingTypePtr type = nullptr;
    int typeKind = 0;
    uint32_t attributeFlags = 0;
    const char* name = "";
    TransferKind kind = kTransferKindStreamedRead;
    TransferMetaFlags metaFlags = 0;
    int depth = 0;
    const CommonScriptingClasses* common = nullptr;
};

// Nesting stops below this depth: deeper class, array and list fields are dropped.
constexpr int kMaxScriptFieldDepth = 7;

// The field rules; may report the depth limit (once per list).
bool IsSerializableScriptField(ScriptFieldCommandList& list, ScriptingClassPtr klass, ScriptFieldInfo& info);
// A class of a script assembly marked serializable, neither abstract nor an interface.
bool IsCustomSerializableClass(ScriptingClassPtr klass);

// Appends the commands of klass (its base classes' first) to list.
void BuildClassCommands(ScriptingClassPtr klass, int depth, TransferKind kind, ScriptFieldCommandList& list,
                        bool isBase);
// The bytes a value of the kind takes in a stream when that is exactly its
// memory in native byte order, so it can be read or written as a block; 0
// for the kinds that convert (strings, matrices, records, references).
size_t PlainScriptValueSize(ScriptValueKind kind);
// Compiles a streamed-read list's steps (ScriptFieldReadStep) into its readPlan.
void BuildScriptFieldReadPlan(ScriptFieldCommandList& list);

// The lists of kinds 1, 3, 6, 263 and 5, built in that order.
ScriptFieldCommandTable* BuildScriptFieldCommandTable(bool& depthLimitReported, ScriptingClassPtr klass);
// The cached list of the kind; null without a cache or for an uncached kind.
// Builds and publishes the class's table on first use (one compare-exchange).
const ScriptFieldCommandList* GetScriptFieldCommands(MonoScriptCache* cache, TransferKind kind,
                                                     bool& depthLimitReported);

// The managed List<T>'s item array and size fields, found by name once.
struct ScriptListLayout
{
    ScriptingFieldPtr items = nullptr;
    ScriptingFieldPtr size = nullptr;
};
// Whether the class is the core library's List<T>.
bool IsGenericListClass(ScriptingClassPtr klass);
ScriptListLayout GetListLayout(ScriptingClassPtr listClass);
