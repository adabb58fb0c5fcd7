/*
 * Walks a managed class through Mono's metadata calls, records its serialized fields as flat
 * command lists, and runs such lists. A request goes through the script cache: the first one
 * builds a table with a list for each of five back-end kinds and publishes it atomically, and
 * later ones only look it up. The walk is recursive, takes base classes first, filters the fields
 * and turns each accepted one into a value, array or nested-class command. The streamed-read list
 * also gets a plan that merges neighbouring plain values. A flag passed through all levels and
 * lists keeps one build from logging the depth error twice.
 */
#include "Runtime/Mono/Serialization/ScriptFieldCommandBuilder.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"

#include <cstring>

namespace
{
// The runtime's field attribute flags.
constexpr uint32_t kFieldAccessMask = 0x7;
// Access is a number held in three bits, not a set of flags, so it must be masked and compared for
// equality. Protected is 4 and would pass a plain bit test against 6.
constexpr uint32_t kFieldPublic = 0x6;
constexpr uint32_t kFieldStatic = 0x10;
constexpr uint32_t kFieldInitOnly = 0x20;
constexpr uint32_t kFieldNotSerialized = 0x80;
// The runtime's class flag of [Serializable].
constexpr uint32_t kClassSerializable = 0x2000;

constexpr TransferMetaFlags kScriptFieldMetaFlags = 0x800;
constexpr TransferMetaFlags kBoolFieldMetaFlag = 0x100;

const CommonScriptingClasses& Common()
{
    return Scripting::GetCommonClasses();
}

// Scalar types that script serialization leaves out. IsSerializableScriptField applies this to a
// field's own type and to the element type of an array.
bool IsUnsupportedScalarKind(int kind)
{
    switch (kind)
    {
    case kScriptTypeChar:
    case kScriptTypeSInt16:
    case kScriptTypeUInt16:
    case kScriptTypeUInt32:
    case kScriptTypeSInt64:
    case kScriptTypeUInt64:
        return true;
    default:
        return false;
    }
}

bool IsCoreLibraryClass(ScriptingClassPtr klass)
{
    return klass && mono_class_get_image(klass) == mono_get_corlib();
}

int ElementTypeKind(ScriptingClassPtr elementClass)
{
    return elementClass ? mono_type_get_type(mono_class_get_type(elementClass)) : 0;
}

// The element type of an array, or of a list through the declared type of its backing array. Null
// when the class is neither, which makes AddArrayFieldCommand drop the field.
ScriptingClassPtr ArrayElementClass(ScriptingClassPtr fieldClass, int typeKind)
{
    if (typeKind == kScriptTypeSZArray)
        return mono_class_get_element_class(fieldClass);
    const ScriptListLayout layout = GetListLayout(fieldClass);
    if (!layout.items)
        return nullptr;
    ScriptingClassPtr itemsClass = mono_class_from_mono_type(mono_field_get_type(layout.items));
    return itemsClass ? mono_class_get_element_class(itemsClass) : nullptr;
}

bool IsArrayOrList(ScriptingClassPtr klass, int typeKind)
{
    return typeKind == kScriptTypeSZArray || (typeKind == kScriptTypeGenericInstance && IsGenericListClass(klass));
}

void ReportDepthLimit(ScriptingClassPtr klass)
{
    const char* nameSpace = mono_class_get_namespace(klass);
    const char* name = mono_class_get_name(klass);
    const EngineString where = nameSpace && *nameSpace ? Format("%s::%s", nameSpace, name) : EngineString(name);
    int context = 0;
    // The script is looked up on the main thread only. On other threads the context stays 0 and
    // the message names the class but points to no object.
    if (CurrentThreadIsMainThread())
        if (MonoManager* manager = GetMonoManager())
            if (MonoScript* script = manager->FindRuntimeScriptByClass(klass))
                context = script->GetInstanceID();
    LogMessage(Format("Serialization depth limit exceeded at '%s'. There may be an object composition cycle in one "
                      "or more of your serialized classes.",
                      where.c_str())
                   .c_str(),
               0, "", 67, kLogModeError, context, 0);
}

ScriptFieldDescriptor MakeDescriptor(const ScriptFieldInfo& info, ScriptingClassPtr elementClass, int elementKind)
{
    ScriptFieldDescriptor descriptor;
    descriptor.field = info.field;
    // This name and the class name below are pointers into the runtime's metadata, not copies, so
    // a descriptor is only good while the class's image stays loaded.
    descriptor.name = info.name;
    descriptor.typeClass = info.typeClass;
    descriptor.typeClassName = info.typeClass ? mono_class_get_name(info.typeClass) : "";
    descriptor.typeKind = info.typeKind;
    descriptor.offset = info.field ? mono_field_get_offset(info.field) : 0;
    descriptor.metaFlags = info.metaFlags;
    descriptor.elementClass = elementClass;
    descriptor.elementTypeKind = elementKind;
    return descriptor;
}

// The value command of a field or element type; none for a type without one.
// Logs an enum over an unsupported type.
ScriptValueKind ChooseValue(ScriptingClassPtr klass, int typeKind, ScriptFieldDescriptor& descriptor,
                            bool& holdsReferences)
{
    holdsReferences = false;
    // Primitive types are settled by their kind code alone, before the class is looked at. An enum
    // field arrives here as a value type and falls through to the enum test below.
    switch (typeKind)
    {
    case kScriptTypeBoolean:
        descriptor.metaFlags |= kBoolFieldMetaFlag;
        return kScriptValueUInt8;
    case kScriptTypeUInt8: return kScriptValueUInt8;
    case kScriptTypeSInt8: return kScriptValueSInt8;
    case kScriptTypeChar:
    case kScriptTypeUInt16: return kScriptValueUInt16;
    case kScriptTypeSInt16: return kScriptValueSInt16;
    case kScriptTypeInt32: return kScriptValueInt32;
    case kScriptTypeUInt32: return kScriptValueUInt32;
    case kScriptTypeSInt64: return kScriptValueSInt64;
    case kScriptTypeUInt64: return kScriptValueUInt64;
    case kScriptTypeFloat: return kScriptValueFloat;
    case kScriptTypeDouble: return kScriptValueDouble;
    case kScriptTypeString: return kScriptValueString;
    default: break;
    }
    if (!klass)
        return kScriptValueNone;
    // The engine's own structs are matched by class pointer and become single value commands.
    // Without a match here they could only be serialized as custom classes, field by field.
    const CommonScriptingClasses& common = Common();
    const struct
    {
        ScriptingClassPtr klass;
        ScriptValueKind value;
    } kStructs[] = {
        {common.vector3, kScriptValueVector3},     {common.vector2, kScriptValueVector2},
        {common.vector4, kScriptValueVector4},     {common.rect, kScriptValueRect},
        {common.quaternion, kScriptValueQuaternion}, {common.matrix4x4, kScriptValueMatrix4x4},
        {common.bounds, kScriptValueBounds},       {common.color, kScriptValueColor},
        {common.color32, kScriptValueColor32},     {common.layerMask, kScriptValueLayerMask},
    };
    for (const auto& entry : kStructs)
        if (entry.klass && klass == entry.klass)
            return entry.value;
    if (mono_class_is_enum(klass))
    {
        // Only byte and int enums are transferred, with the width of their base type. An enum over
        // short, for example, is logged and gets no value command.
        const int baseKind = mono_type_get_type(mono_class_enum_basetype(klass));
        if (baseKind == kScriptTypeUInt8)
            return kScriptValueUInt8;
        if (baseKind == kScriptTypeInt32)
            return kScriptValueInt32;
        const char* declaring = descriptor.field ? mono_class_get_name(mono_field_get_parent(descriptor.field)) : "";
        LogMessage(Format("Unsupported enum type '%s' used for field '%s' in class '%s'",
                          Scripting::GetTypeName(mono_class_get_type(klass)).c_str(), descriptor.name, declaring)
                       .c_str(),
                   0, "", 190, kLogModeError, 0, 0);
        return kScriptValueNone;
    }
    if (common.gradient && klass == common.gradient)
        return kScriptValueGradient;
    if (common.animationCurve && klass == common.animationCurve)
        return kScriptValueAnimationCurve;
    if (common.rectOffset && klass == common.rectOffset)
        return kScriptValueRectOffset;
    // A style's backgrounds and font are references: its fields join the remap lists.
    if (common.guiStyle && klass == common.guiStyle)
    {
        holdsReferences = true;
        return kScriptValueGUIStyle;
    }
    // The subclass test also accepts the engine's Object class itself. It has to come before the
    // callers' nested-class handling, so that such a field is stored as a reference and not walked
    // inline.
    if (typeKind == kScriptTypeClass && common.object && mono_class_is_subclass_of(klass, common.object, false))
    {
        holdsReferences = true;
        return kScriptValueObjectReference;
    }
    return kScriptValueNone;
}

// Commands can be copied as they are: nestedCount is relative to the command that holds it, so
// moving a block to another place in a list needs no adjustment.
void AppendList(ScriptFieldCommandList& list, const ScriptFieldCommandList& tail)
{
    for (const ScriptFieldCommand& command : tail.commands)
        list.commands.push_back(command);
}

// Builds the nested class into a list of its own first, because the header needs the number of
// commands behind it, at all levels. A class without callbacks holding an int and a struct of one
// float yields int, struct header (1), float, so its own header gets nestedCount 3.
void AddNestedClassCommands(const ScriptFieldInfo& info, ScriptFieldCommandList& list,
                            const ScriptFieldCallbacks& callbacks)
{
    ScriptFieldCommandList nested;
    // The flag goes down with the walk and comes back up at the end, so a cycle found in one
    // branch is not logged again by the next.
    nested.depthLimitReported = list.depthLimitReported;
    BuildClassCommands(info.typeClass, info.depth + 1, info.kind, nested, false);
    // A references-only list drops a header with nothing behind it. The other kinds keep it, so an
    // empty class still has its command.
    if (!IsReferencesOnlyKind(info.kind) || !nested.empty())
    {
        ScriptFieldCommand header;
        header.callback = callbacks.nestedClass;
        header.field = MakeDescriptor(info, info.typeClass, info.typeKind);
        header.nestedCount = static_cast<uint32_t>(nested.size());
        list.commands.push_back(header);
        AppendList(list, nested);
    }
    list.depthLimitReported = list.depthLimitReported || nested.depthLimitReported;
}

// An array or list gives one command. For a class element, the element class's commands follow
// once, whatever the number of elements; an element type that is neither a value nor a
// serializable class, such as another array, gives no command at all.
void AddArrayFieldCommand(const ScriptFieldInfo& info, ScriptFieldCommandList& list,
                          const ScriptFieldCallbacks& callbacks)
{
    ScriptingClassPtr elementClass = ArrayElementClass(info.typeClass, info.typeKind);
    if (!elementClass)
        return;
    const int elementKind = ElementTypeKind(elementClass);
    ScriptFieldCommand array;
    array.field = MakeDescriptor(info, elementClass, elementKind);
    bool holdsReferences = false;
    // ChooseValue may add the bool flag to the descriptor it is given. The copy takes it, so the
    // array's own flags stay as they were.
    ScriptFieldDescriptor probe = array.field;
    array.valueKind = ChooseValue(elementClass, elementKind, probe, holdsReferences);
    if (array.valueKind != kScriptValueNone)
    {
        if (IsReferencesOnlyKind(info.kind) && !holdsReferences)
            return;
        array.callback = callbacks.valueArray;
        list.commands.push_back(array);
        return;
    }
    if (elementKind != kScriptTypeValueType && elementKind != kScriptTypeClass)
        return;
    // An enum that ChooseValue turned down is still a value type. This test stops it from being
    // walked as a class.
    if (mono_class_is_enum(elementClass) || !IsCustomSerializableClass(elementClass))
        return;

    ScriptFieldCommandList elements;
    elements.depthLimitReported = list.depthLimitReported;
    BuildClassCommands(elementClass, info.depth + 1, info.kind, elements, false);
    if (!IsReferencesOnlyKind(info.kind) || !elements.empty())
    {
        array.callback = callbacks.classArray;
        array.nestedCount = static_cast<uint32_t>(elements.size());
        list.commands.push_back(array);
        AppendList(list, elements);
    }
    list.depthLimitReported = list.depthLimitReported || elements.depthLimitReported;
}

// Tries array or list first, then a single value, then a nested serializable class. A field that
// fits none of them is left out without a message.
void AddFieldCommand(ScriptFieldInfo& info, ScriptFieldCommandList& list, const ScriptFieldCallbacks& callbacks)
{
    if (IsArrayOrList(info.typeClass, info.typeKind))
    {
        AddArrayFieldCommand(info, list, callbacks);
        return;
    }
    ScriptFieldCommand command;
    command.field = MakeDescriptor(info, info.typeClass, info.typeKind);
    bool holdsReferences = false;
    command.valueKind = ChooseValue(info.typeClass, info.typeKind, command.field, holdsReferences);
    if (command.valueKind != kScriptValueNone)
    {
        // The remap list visits only what can hold references, so an int or a string adds nothing
        // to it.
        if (IsReferencesOnlyKind(info.kind) && !holdsReferences)
            return;
        command.callback = callbacks.value;
        list.commands.push_back(command);
        return;
    }
    if ((info.typeKind == kScriptTypeValueType || info.typeKind == kScriptTypeClass) &&
        IsCustomSerializableClass(info.typeClass))
        AddNestedClassCommands(info, list, callbacks);
}

// The instance's implementation of an interface method; null when the class has none.
MonoMethod* FindCallbackImplementation(ScriptingClassPtr klass, const ScriptingMethodPtr& interfaceMethod)
{
    if (!interfaceMethod)
        return nullptr;
    // mono_object_get_virtual_method resolves an interface method against an object's actual
    // class, so a temporary instance is created for the lookup. Only the method is kept, not the
    // instance.
    ScriptingObjectPtr probe = Scripting::InstantiateObject(klass);
    return probe ? mono_object_get_virtual_method(probe, interfaceMethod.method) : nullptr;
}

// Adds nothing when the back-end has no callback for this or the class has no implementation. The
// two skip flags are stored in the command, because the same walk serves reading and writing
// kinds.
void AddSerializationCallbackCommand(ScriptingClassPtr klass, const ScriptingMethodPtr& interfaceMethod,
                                     ScriptFieldCommandList& list, bool skipOnRead, bool skipOnWrite,
                                     const ScriptFieldCallbacks& callbacks)
{
    if (!callbacks.serializationCallback)
        return;
    MonoMethod* method = FindCallbackImplementation(klass, interfaceMethod);
    if (!method)
        return;
    ScriptFieldCommand command;
    command.callback = callbacks.serializationCallback;
    command.method = method;
    command.skipOnRead = skipOnRead;
    command.skipOnWrite = skipOnWrite;
    list.commands.push_back(command);
}

bool ImplementsCallbacks(ScriptingClassPtr klass)
{
    ScriptingClassPtr receiver = Common().iSerializationCallbackReceiver;
    return receiver && mono_class_is_subclass_of(klass, receiver, true);
}
} // namespace

bool IsGenericListClass(ScriptingClassPtr klass)
{
    // The name alone would also match a script's own generic List class, so the class must come
    // from the core library too.
    return klass && IsCoreLibraryClass(klass) && std::strcmp(mono_class_get_name(klass), "List`1") == 0;
}

ScriptListLayout GetListLayout(ScriptingClassPtr listClass)
{
    ScriptListLayout layout;
    if (!IsGenericListClass(listClass))
        return layout;
    layout.items = mono_class_get_field_from_name(listClass, "_items");
    layout.size = mono_class_get_field_from_name(listClass, "_size");
    // Both fields or neither: callers may test items alone and rely on size being there as well.
    if (!layout.items || !layout.size)
        layout = ScriptListLayout();
    return layout;
}

// Decides whether a class may be walked inline: marked serializable, concrete, not from the core
// library, and from an assembly the manager knows. Without a manager the answer is false.
bool IsCustomSerializableClass(ScriptingClassPtr klass)
{
    if (!klass || (mono_class_get_flags(klass) & kClassSerializable) == 0)
        return false;
    if (Scripting::IsAbstract(klass) || Scripting::IsInterface(klass) || IsCoreLibraryClass(klass))
        return false;
    MonoManager* manager = GetMonoManager();
    return manager && manager->GetAssemblyIndexFromImage(mono_class_get_image(klass)) >= 0;
}

// Filters one field and sets its meta flags. The tests on type and depth come before the access
// tests, so a public field or an attribute cannot override them.
bool IsSerializableScriptField(ScriptFieldCommandList& list, ScriptingClassPtr klass, ScriptFieldInfo& info)
{
    info.metaFlags = kScriptFieldMetaFlags;
    const CommonScriptingClasses& common = *info.common;
    if (info.attributeFlags & (kFieldStatic | kFieldInitOnly | kFieldNotSerialized))
        return false;
    if (IsUnsupportedScalarKind(info.typeKind))
        return false;
    if (info.typeKind == kScriptTypeSZArray && IsUnsupportedScalarKind(ElementTypeKind(
                                                   mono_class_get_element_class(info.typeClass))))
        return false;
    if (info.typeKind == kScriptTypeClass)
    {
        if (common.multicastDelegate && mono_class_is_subclass_of(info.typeClass, common.multicastDelegate, false))
            return false;
        // A class with a field of its own type would nest without end. Classes deriving from the
        // engine's Object are exempt, since those fields are stored as references.
        if (info.typeClass == klass && !(common.object && mono_class_is_subclass_of(klass, common.object, false)))
            return false;
    }
    // Longer cycles, such as A holding B holding A, or a class with an array of itself, end here.
    // Only class, array and list fields are cut off; scalars and structs at this depth still pass.
    if (info.depth > kMaxScriptFieldDepth &&
        (info.typeKind == kScriptTypeClass || IsArrayOrList(info.typeClass, info.typeKind)))
    {
        if (!list.depthLimitReported)
            ReportDepthLimit(klass);
        list.depthLimitReported = true;
        return false;
    }
    if (std::strchr(info.name, '.'))
        return false;
    if ((info.attributeFlags & kFieldAccessMask) == kFieldPublic)
        return true;
    if (common.serializePrivateVariables && Scripting::ClassHasAttribute(klass, common.serializePrivateVariables))
        return true;
    return common.serializeField && Scripting::FieldHasAttribute(klass, info.field, common.serializeField);
}

// Appends the commands of one class to the list: base class fields, then its own in the runtime's
// order, with the callback commands around them. All kinds share this walk, so fields keep the
// same relative order in every list.
void BuildClassCommands(ScriptingClassPtr klass, int depth, TransferKind kind, ScriptFieldCommandList& list,
                        bool isBase)
{
    const ScriptFieldCallbacks* callbacks = GetScriptFieldCallbacks(kind);
    if (!klass || !callbacks)
        return;
    const CommonScriptingClasses& common = Common();
    // The virtual lookup for the most derived class already finds inherited implementations.
    // Adding commands for the bases too would call them twice.
    const bool callbacksWanted = !isBase && ImplementsCallbacks(klass);
    if (callbacksWanted)
        AddSerializationCallbackCommand(klass, common.onBeforeSerialize, list, true, false, *callbacks);

    // Inherited fields belong to the same object, so the depth does not grow. The walk stops below
    // the engine's script base classes, whose own fields are not script fields.
    ScriptingClassPtr parent = mono_class_get_parent(klass);
    if (parent && parent != common.monoBehaviour && parent != common.scriptableObject &&
        parent != common.systemObject)
        BuildClassCommands(parent, depth, kind, list, true);

    // The iterator must start as null. The runtime returns only the fields this class declares
    // itself, which is why the parent is walked separately.
    void* iterator = nullptr;
    while (ScriptingFieldPtr field = mono_class_get_fields(klass, &iterator))
    {
        ScriptFieldInfo info;
        info.field = field;
        info.type = mono_field_get_type(field);
        info.typeKind = mono_type_get_type(info.type);
        info.typeClass = mono_class_from_mono_type(info.type);
        info.attributeFlags = mono_field_get_flags(field);
        info.name = mono_field_get_name(field);
        info.kind = kind;
        info.depth = depth;
        info.common = &common;
        if (IsSerializableScriptField(list, klass, info))
            AddFieldCommand(info, list, *callbacks);
    }

    // Placed behind all fields so that a read has filled the object before the method runs. The
    // command at the front is its counterpart for writing.
    if (callbacksWanted)
        AddSerializationCallbackCommand(klass, common.onAfterDeserialize, list, false, true, *callbacks);
}

// The bytes of a value that a read plan may copy straight into the object, or 0 for one that must
// go through its callback, such as strings, references, curves and matrices.
size_t PlainScriptValueSize(ScriptValueKind kind)
{
    switch (kind)
    {
    case kScriptValueUInt8:
    case kScriptValueSInt8: return 1;
    case kScriptValueUInt16:
    case kScriptValueSInt16: return 2;
    case kScriptValueInt32:
    case kScriptValueUInt32:
    case kScriptValueFloat:
    case kScriptValueColor32:
    case kScriptValueLayerMask: return 4;
    case kScriptValueSInt64:
    case kScriptValueUInt64:
    case kScriptValueDouble:
    case kScriptValueVector2: return 8;
    case kScriptValueVector3: return 12;
    case kScriptValueVector4:
    case kScriptValueQuaternion:
    case kScriptValueRect:
    case kScriptValueColor: return 16;
    case kScriptValueBounds: return 24;
    default: return 0;
    }
}

// Expects a streamed-read list. Int at offset 16, float at 20, bool at 24 and int at 28 give two
// steps: 9 bytes from 16 with alignAfter set, then 4 bytes from 28.
void BuildScriptFieldReadPlan(ScriptFieldCommandList& list)
{
    const ScriptFieldCallbacks* callbacks = GetScriptFieldCallbacks(kTransferKindStreamedRead);
    dynamic_array<ScriptFieldReadStep> plan;
    const uint32_t count = static_cast<uint32_t>(list.size());
    for (uint32_t i = 0; i < count;)
    {
        const ScriptFieldCommand& command = list.commands[i];
        // The callback has to be compared as well as the kind: an int array's command also carries
        // the Int32 kind, but its field holds an array reference, not the value.
        const size_t size = command.callback == callbacks->value ? PlainScriptValueSize(command.valueKind) : 0;
        if (size == 0)
        {
            // The command with the commands it owns (a nested class's, an
            // array's elements'), joined to a range just before it.
            const uint32_t taken = 1 + command.nestedCount;
            if (!plan.empty() && plan.back().size == 0)
                plan.back().commandCount += taken;
            else
            {
                ScriptFieldReadStep step;
                step.firstCommand = i;
                step.commandCount = taken;
                plan.push_back(step);
            }
            // Jumps over the owned commands. Their offsets count from the nested object or
            // element, so they must not be merged into runs of the outer one.
            i += taken;
            continue;
        }
        // Single 1- and 2-byte fields pad after themselves.
        const bool align = size < 4;
        ScriptFieldReadStep* last = plan.empty() ? nullptr : &plan.back();
        // A run grows only while memory and stream stay in step. An int at 16 followed by a double
        // at 24 leaves a gap, since 20 is not 24. After a bool the stream pads to 4 while the next
        // bool may lie one byte on, so a padded run is closed.
        if (last && last->size > 0 && !last->alignAfter && last->offset + last->size == command.field.offset)
        {
            last->size += static_cast<uint32_t>(size);
            ++last->commandCount;
            last->alignAfter = align;
        }
        else
        {
            ScriptFieldReadStep step;
            step.offset = command.field.offset;
            step.size = static_cast<uint32_t>(size);
            step.firstCommand = i;
            step.commandCount = 1;
            step.alignAfter = align;
            plan.push_back(step);
        }
        ++i;
    }
    list.readPlan.assign(plan.begin(), plan.end());
}

ScriptFieldCommandTable* BuildScriptFieldCommandTable(bool& depthLimitReported, ScriptingClassPtr klass)
{
    static const TransferKind kKinds[] = {kTransferKindStreamedRead, kTransferKindStreamedWrite, kTransferKindProxy,
                                          kTransferKindRemapPPtr, kTransferKindSafeBinaryRead};
    ScriptFieldCommandTable* table = ZARVO_NEW(ScriptFieldCommandTable, kMemScriptManager)();
    for (TransferKind kind : kKinds)
    {
        // Five kinds are built and the array holds seven. Adding kinds beyond that means raising
        // kMaxEntries first.
        ScriptFieldCommandTable::Entry& entry = table->entries[table->count++];
        entry.kind = kind;
        entry.list.depthLimitReported = depthLimitReported;
        BuildClassCommands(klass, 0, kind, entry.list, false);
        // Sized exactly: the table lives as long as the class.
        dynamic_array<ScriptFieldCommand> exact;
        exact.assign(entry.list.begin(), entry.list.end());
        entry.list.commands.swap(exact);
        if (kind == kTransferKindStreamedRead)
            BuildScriptFieldReadPlan(entry.list);
        depthLimitReported = entry.list.depthLimitReported;
    }
    return table;
}

// Returns the class's list for a kind, building the table on first use. Null without a cache, and
// for a kind the table does not hold, such as kTransferKindStreamedReadSwapped. The list belongs
// to the cached table, not to the caller.
const ScriptFieldCommandList* GetScriptFieldCommands(MonoScriptCache* cache, TransferKind kind,
                                                     bool& depthLimitReported)
{
    if (!cache)
        return nullptr;
    // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
    // sees the finished lists.
    ScriptFieldCommandTable* table = cache->serializationTable.load(std::memory_order_acquire);
    while (!table)
    {
        ScriptFieldCommandTable* built = BuildScriptFieldCommandTable(depthLimitReported, cache->klass);
        ScriptFieldCommandTable* expected = nullptr;
        // Several threads may build at the same time, and the first to exchange wins. The strong
        // exchange fails only if another table is already there, so the loop body runs at most
        // once.
        if (cache->serializationTable.compare_exchange_strong(expected, built, std::memory_order_acq_rel))
            table = built;
        else
        {
            DeleteScriptFieldCommandTable(built);
            // The failed exchange has stored the winner's pointer in expected. The table built
            // here was never published, so deleting it affects no other thread.
            table = expected;
        }
    }
    return table->Find(kind);
}

const ScriptFieldCommandList* ScriptFieldCommandTable::Find(TransferKind kind) const
{
    for (int i = 0; i < count; ++i)
        if (entries[i].kind == kind)
            return &entries[i].list;
    return nullptr;
}

void DeleteScriptFieldCommandTable(ScriptFieldCommandTable* table)
{
    ZARVO_DELETE(table, kMemScriptManager);
}

// With a 16-byte header, a field reported at offset 20 lies at byte 20 of a boxed object but at
// byte 4 of raw struct data. While data is null the result must not be dereferenced.
void* ScriptTransferContext::FieldAddress(uint32_t offset) const
{
    // The runtime counts the object header in every field offset.
    const size_t adjusted = boxed ? offset : offset - ManagedLayout::kObjectHeaderSize;
    return static_cast<char*>(data) + adjusted;
}

void RunScriptFieldCommands(ScriptCommandRun& run)
{
    while (run.current < run.end)
    {
        // The cursor moves on before the call, so a callback finds its nested commands at
        // run.current. With five commands and a first one owning three, it sees remaining as 4 and
        // has to advance current by 3; otherwise the nested commands would run against the outer
        // object.
        const ScriptFieldCommand& command = *run.current++;
        run.remaining = static_cast<size_t>(run.end - run.current);
        command.callback(command, run);
    }
}
