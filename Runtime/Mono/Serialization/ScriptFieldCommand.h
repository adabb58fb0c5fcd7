#pragma once
// A script's fields are transferred by running a flat list of commands over
// its managed object. The class is walked once per back-end kind
// (ScriptFieldCommandBuilder.h); each serialized field becomes one command, a
// nested serializable class a header command followed inline by the nested
// class's own commands, so a transfer never searches or allocates commands:
//
//   ScriptTransferContext context{true, instance, klass};
//   ScriptCommandRun run(context, list.begin(), list.end(), &transfer);
//   RunScriptFieldCommands(run);

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <cstddef>
#include <cstdint>

struct MonoMethod;

// The back-ends a list is built for; bit 0x100 marks a list that keeps only
// commands that can touch an object reference.
enum TransferKind : uint16_t
{
    kTransferKindStreamedRead = 1,
    kTransferKindStreamedReadSwapped = 2,
    kTransferKindStreamedWrite = 3,
    kTransferKindSafeBinaryRead = 5,
    kTransferKindProxy = 6,
    kTransferKindRemapPPtr = 263,
};
constexpr uint16_t kTransferKindReferencesOnly = 0x100;
inline bool IsReferencesOnlyKind(TransferKind kind)
{
    return (kind & kTransferKindReferencesOnly) != 0;
}

// The runtime's element-type codes of the field types script serialization looks at.
enum ScriptTypeKind
{
    kScriptTypeBoolean = 2,
    kScriptTypeChar = 3,
    kScriptTypeSInt8 = 4,
    kScriptTypeUInt8 = 5,
    kScriptTypeSInt16 = 6,
    kScriptTypeUInt16 = 7,
    kScriptTypeInt32 = 8,
    kScriptTypeUInt32 = 9,
    kScriptTypeSInt64 = 10,
    kScriptTypeUInt64 = 11,
    kScriptTypeFloat = 12,
    kScriptTypeDouble = 13,
    kScriptTypeString = 14,
    kScriptTypeValueType = 17,
    kScriptTypeClass = 18,
    kScriptTypeGenericInstance = 21,
    kScriptTypeSZArray = 29,
};

// What a value command transfers; the streamed back-ends only care about the width.
enum ScriptValueKind : uint8_t
{
    kScriptValueNone,
    kScriptValueUInt8,  // bool, byte, enum over byte
    kScriptValueSInt8,
    kScriptValueUInt16,
    kScriptValueSInt16,
    kScriptValueInt32,  // int, enum over int
    kScriptValueUInt32,
    kScriptValueSInt64,
    kScriptValueUInt64,
    kScriptValueFloat,
    kScriptValueDouble,
    kScriptValueString,
    kScriptValueVector2,
    kScriptValueVector3,
    kScriptValueVector4,
    kScriptValueQuaternion,
    kScriptValueRect,
    kScriptValueMatrix4x4,
    kScriptValueBounds,
    kScriptValueColor,
    kScriptValueColor32,
    kScriptValueLayerMask,
    kScriptValueGradient,
    kScriptValueAnimationCurve,
    kScriptValueGUIStyle,    // a record of the GUI's, which may hold references
    kScriptValueRectOffset,
    kScriptValueObjectReference,  // a class deriving from the engine's Object
};

// The part of a command that names its field.
struct ScriptFieldDescriptor
{
    ScriptingFieldPtr field = nullptr;
    const char* name = "";
    // The short name of the field type's class (no namespace).
    const char* typeClassName = "";
    ScriptingClassPtr typeClass = nullptr;
    int typeKind = 0;
    // As the runtime reports it: counted from the start of a boxed object.
    uint32_t offset = 0;
    TransferMetaFlags metaFlags = 0;
    // For arrays and lists the element's; otherwise the field's own again.
    ScriptingClassPtr elementClass = nullptr;
    int elementTypeKind = 0;
};

// What a command works on. Unboxed data (a value type's raw fields) lacks the
// object header that the runtime's field offsets count.
struct ScriptTransferContext
{
    bool boxed = true;
    void* data = nullptr;  // null while only a type tree is built
    ScriptingClassPtr klass = nullptr;

    void* FieldAddress(uint32_t offset) const;
};

struct ScriptFieldCommand;

// The cursor of a running list and the back-end it runs against.
struct ScriptCommandRun
{
    ScriptCommandRun(const ScriptTransferContext& context_, const ScriptFieldCommand* begin,
                     const ScriptFieldCommand* end_, void* transfer_)
        : context(context_), current(begin), end(end_), transfer(transfer_)
    {
    }

    ScriptTransferContext context;
    const ScriptFieldCommand* current;
    const ScriptFieldCommand* end;
    size_t remaining = 0;
    void* transfer;  // the back-end the callbacks were chosen for
};

typedef void (*ScriptFieldCommandCallback)(const ScriptFieldCommand& command, ScriptCommandRun& run);

struct ScriptFieldCommand
{
    ScriptFieldCommandCallback callback = nullptr;
    ScriptFieldDescriptor field;
    ScriptValueKind valueKind = kScriptValueNone;
    // Header and class-array commands: how many commands behind this one are theirs.
    uint32_t nestedCount = 0;
    // Serialization callback commands.
    MonoMethod* method = nullptr;
    bool skipOnRead = false;
    bool skipOnWrite = false;
};

// One step of a streamed read compiled from a class's list: a run of plain
// values (stored exactly as they lie in memory, fields next to each other)
// read into the object in one go, or a range of the list's commands run as
// they are. Reading 10,000 objects of twenty ints, the commands' callbacks
// cost ten times the bytes' copy; the steps cost little more than the copy.
struct ScriptFieldReadStep
{
    // A run of values: its first field's offset (as the runtime counts it)
    // and its bytes; size 0 is a range of commands.
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t firstCommand = 0;
    uint32_t commandCount = 0;
    // After a 1- or 2-byte value the stream pads to 4.
    bool alignAfter = false;
};

struct ScriptFieldCommandList
{
    dynamic_array<ScriptFieldCommand> commands;
    // Cached streamed-read lists only (empty otherwise): the list as steps.
    dynamic_array<ScriptFieldReadStep> readPlan;
    bool depthLimitReported = false;

    size_t size() const { return commands.size(); }
    bool empty() const { return commands.empty(); }
    const ScriptFieldCommand* begin() const { return commands.data(); }
    const ScriptFieldCommand* end() const { return commands.data() + commands.size(); }
};

// The lists of one class, one per cached kind; immutable once published.
struct ScriptFieldCommandTable
{
    static constexpr int kMaxEntries = 7;
    struct Entry
    {
        TransferKind kind = kTransferKindStreamedRead;
        ScriptFieldCommandList list;
    };
    Entry entries[kMaxEntries];
    int count = 0;

    const ScriptFieldCommandList* Find(TransferKind kind) const;
};

void DeleteScriptFieldCommandTable(ScriptFieldCommandTable* table);

// Runs the commands from the cursor to its end; a callback may consume the
// commands that belong to it.
void RunScriptFieldCommands(ScriptCommandRun& run);
