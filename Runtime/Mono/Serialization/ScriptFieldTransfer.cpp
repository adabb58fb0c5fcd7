/*
 * Moves the serialized fields of a managed script object between its memory and a transfer
 * back-end. A TransferScriptFields overload pairs its back-end with a kind, and RunScriptFields
 * then takes the class's cached command list or builds a temporary one. The commands run in list
 * order through callbacks instantiated for that back-end; a native-order streamed read may follow
 * the list's read plan instead, copying runs of plain values straight into the object. The
 * commands share one ScriptCommandRun: its context says which memory the fields lie in, its
 * untyped transfer pointer must match the callbacks' type, and its cursor must be moved past
 * nested commands before the parent goes on.
 */
#include "Runtime/Mono/Serialization/ScriptFieldTransfer.h"

#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Animation/Gradient.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/Serialization/ScriptFieldCommandBuilder.h"
#include "Runtime/Mono/Serialization/ScriptGUIRecordServices.h"
#include "Runtime/Mono/Serialization/ScriptFieldValues.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <type_traits>

namespace
{
// These constants pick branches under if constexpr. The branch not taken is not instantiated for a
// back-end, so a command may call members there that only one back-end has, such as
// BeginArrayTransfer or PushMetaFlag.
template <class T>
constexpr bool kIsSafeRead = std::is_same_v<T, SafeBinaryRead>;
template <class T>
constexpr bool kIsProxy = std::is_same_v<T, ProxyTransfer>;
template <class T>
constexpr bool kIsRemap = std::is_same_v<T, RemapPPtrTransfer>;

// The cast is unchecked. It holds because the kind that selected the command's callbacks and the
// object put into run.transfer come from the same TransferScriptFields overload; a kind paired
// with another back-end type would make every command work on the wrong class.
template <class TransferFunction>
TransferFunction& BackEnd(ScriptCommandRun& run)
{
    return *static_cast<TransferFunction*>(run.transfer);
}

// A type tree is built without an instance: values are described from scratch storage.
union ScratchValue
{
    double d;
    // Sixteen floats make 64 bytes, the size StreamedValueSize gives for a 4x4 matrix. The double
    // and the pointer beside them raise the union's alignment to what those types need. A larger
    // value kind described from scratch storage needs a larger member here.
    float f[16];
    void* p;
};

// References go into managed memory through the collector's write barrier, which also records the
// store. A plain pointer assignment could hide a young object from a generational collection, so
// managed slots in this code are written through here.
template <class T>
void StoreReference(void* address, T* value)
{
    mono_gc_wbarrier_generic_store(address, reinterpret_cast<ScriptingObjectPtr>(value));
}

// The address must be a slot that holds an object reference, not the object itself. For a value
// type's raw fields the result would be meaningless, which is why callers test the type kind
// first.
ScriptingObjectPtr LoadReference(void* address)
{
    return *static_cast<ScriptingObjectPtr*>(address);
}

// Allocation and construction are two steps. The constructor is what gives fields their C#
// initializer values, so a new nested object starts from the script's own defaults before stored
// values are read over them.
ScriptingObjectPtr NewConstructed(ScriptingClassPtr klass)
{
    ScriptingObjectPtr made = Scripting::InstantiateObject(klass);
    Scripting::RunDefaultConstructor(made);
    return made;
}

// The engine record a managed Gradient or AnimationCurve owns (the word after the object header).
template <class Native>
Native* NativeRecord(ScriptingObjectPtr wrapper)
{
    // Reads the pointer at the first field's offset, so the managed class must keep its native
    // pointer as its first field. A null wrapper gives null, which callers take as "no record" and
    // answer with a default value.
    return wrapper ? ManagedLayout::FieldAt<Native*>(wrapper, ManagedLayout::kFirstFieldOffset) : nullptr;
}

// The record a read value goes into: the field's wrapper's (made when the field
// is null; an existing wrapper is kept so every reference to it sees the new
// values). Null (logged) when the wrapper has none.
void* RecordToStoreInto(void* address, const ScriptFieldDescriptor& field, const char* typeName,
                        ScriptingObjectPtr& wrapper)
{
    // The wrapper goes back to the caller without being stored in the field. The caller stores it
    // after filling the record, so when a new wrapper turns out to have no record the field stays
    // null.
    wrapper = LoadReference(address);
    if (!wrapper)
        wrapper = NewConstructed(field.typeClass);
    void* native = NativeRecord<void>(wrapper);
    if (!native)
        ErrorString(Format("The %s of field '%s' has no engine record; its stored value is not read.", typeName,
                           field.name));
    return native;
}

// Copies the value into the record first and publishes the wrapper afterwards. For an existing
// wrapper the final store writes back the reference that was already there; for a new one it is
// what attaches it to the field.
template <class Native>
void StoreRecord(void* address, const Native& value, const ScriptFieldDescriptor& field)
{
    ScriptingObjectPtr wrapper = nullptr;
    Native* native = static_cast<Native*>(RecordToStoreInto(address, field, Native::GetTypeString(), wrapper));
    if (!native)
        return;
    *native = value;
    StoreReference(address, wrapper);
}

// A SafeBinaryRead of one node: absent keeps the value, another stored type converts.
template <class T>
bool SafeReadNode(SafeBinaryRead& read, T& value, const char* name, const char* typeName, bool ignoreType)
{
    // A positive result means the stored type matches and the value is read directly; otherwise
    // the conversion, if one was given, reads it. True means that the node was found: with neither
    // a match nor a conversion the value is still what the caller passed in.
    ConversionFunction* conversion = nullptr;
    const int result = read.BeginTransfer(name, typeName, &conversion, ignoreType);
    // The early return skips EndTransfer, which closes only a node that was found. The false
    // result tells the caller to leave the managed field as it is.
    if (result == SafeBinaryRead::kNotFound)
        return false;
    if (result > 0)
        SerializeTraits<T>::Transfer(value, read);
    else if (conversion)
        conversion(&value, read);
    read.EndTransfer();
    return true;
}

// The back-end works directly on the managed field's memory, so T must have exactly the layout of
// the managed type. No write barrier is involved, which is right only for types that hold no
// managed references.
template <class TransferFunction, class T>
void TransferInPlace(TransferFunction& transfer, void* address, const ScriptFieldDescriptor& field, bool align)
{
    T& value = *static_cast<T*>(address);
    transfer.Transfer(value, field.name, field.metaFlags);
    if (align)
        transfer.Align();
}

// The characters pass through a native string in both directions. A read makes a new managed
// string, since managed strings are immutable, and replaces the reference; a safe read does so
// only when the node was found, so an absent field keeps its string. The streamed forms align
// after the characters, whatever their number.
template <class TransferFunction>
void TransferString(TransferFunction& transfer, void* address, const ScriptFieldDescriptor& field)
{
    EngineString text;
    if constexpr (TransferFunction::IsWriting())
        text = Scripting::StringToEngineString(reinterpret_cast<ScriptingStringPtr>(LoadReference(address)));
    if constexpr (kIsSafeRead<TransferFunction>)
    {
        if (SafeReadNode(transfer, text, field.name, "string", false))
            StoreReference(address, Scripting::CreateStringWithLength(text.c_str(), text.size()));
        return;
    }
    else
    {
        transfer.Transfer(text, field.name, field.metaFlags);
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
            StoreReference(address, Scripting::CreateStringWithLength(text.c_str(), text.size()));
    }
}

// Without data (a type tree's description) the default value is described.
template <class Native, class TransferFunction>
void TransferRecord(TransferFunction& transfer, void* address, bool hasData, const ScriptFieldDescriptor& field)
{
    // The transfer works on this temporary and not on the wrapper's record, so that record changes
    // only after a value has been read. It starts as the default value, which is also what a null
    // field is written as.
    Native value;
    if (!hasData)
    {
        transfer.Transfer(value, field.name, field.metaFlags);
        return;
    }
    if constexpr (TransferFunction::IsWriting())
    {
        // A null field is written as the default value and stays null.
        if (const Native* native = NativeRecord<Native>(LoadReference(address)))
            value = *native;
    }
    if constexpr (kIsSafeRead<TransferFunction>)
    {
        // The last argument makes the read accept the node whatever type name it was stored under,
        // unlike strings and object references, which pass false. A node that is absent leaves
        // both the wrapper and its record untouched.
        if (SafeReadNode(transfer, value, field.name, Native::GetTypeString(), true))
            StoreRecord(address, value, field);
    }
    else
    {
        transfer.Transfer(value, field.name, field.metaFlags);
        if constexpr (TransferFunction::IsReading())
            StoreRecord(address, value, field);
    }
}

// ---- GUIStyle and RectOffset: records of the GUI, reached through its service.

// A temporary default record, freed with the scope; null without the GUI.
class TemporaryGUIRecord
{
public:
    // The record comes from the GUI service and must go back to it, so it is tied to a scope. The
    // early returns in TransferGUIRecord then need no cleanup of their own. Callers must test Get
    // for null before using the record.
    explicit TemporaryGUIRecord(ScriptGUIRecordKind kind)
        : m_Kind(kind), m_Record(ScriptGUIRecordServices::Get().NewRecord(kind))
    {
    }
    ~TemporaryGUIRecord()
    {
        if (m_Record)
            ScriptGUIRecordServices::Get().DeleteRecord(m_Kind, m_Record);
    }
    // A copy would hold the same pointer, and both destructors would hand it to DeleteRecord.
    TemporaryGUIRecord(const TemporaryGUIRecord&) = delete;
    TemporaryGUIRecord& operator=(const TemporaryGUIRecord&) = delete;

    void* Get() const { return m_Record; }

private:
    // Kept because DeleteRecord needs the kind as well as the pointer.
    ScriptGUIRecordKind m_Kind;
    void* m_Record;
};

// The managed style refreshes what it caches of its record; an exception is
// logged and the transfer goes on.
void RunStyleAfterDeserialize(ScriptingObjectPtr style)
{
    ScriptingClassPtr styleClass = Scripting::GetCommonClasses().guiStyle;
    // The search starts at the common GUIStyle class when that is known and otherwise at the
    // object's own class. A class without the method is passed over silently, as the record itself
    // has already been stored by then.
    const ScriptingMethodPtr method =
        Scripting::FindMethodInHierarchy(styleClass ? styleClass : mono_object_get_class(style),
                                         "InternalOnAfterDeserialize", kMethodFilterNoStatic);
    if (!method)
        return;
    ScriptingObjectPtr exception = nullptr;
    Scripting::RuntimeInvokeChecked(method.method, style, nullptr, &exception);
    if (exception)
        Scripting::LogException(exception, 0, EngineString());
}

void StoreGUIRecord(void* address, ScriptGUIRecordKind kind, const void* value, const ScriptFieldDescriptor& field)
{
    ScriptingObjectPtr wrapper = nullptr;
    void* native = RecordToStoreInto(address, field, field.typeClassName, wrapper);
    if (!native)
        return;
    // The order matters: the record is filled, then the field gets its wrapper, and only then does
    // the style's managed method run, so that it sees the new values. RectOffset has no such step.
    ScriptGUIRecordServices::Get().CopyRecord(kind, native, value);
    StoreReference(address, wrapper);
    if (kind == kScriptGUIStyle)
        RunStyleAfterDeserialize(wrapper);
}

// Without data (a type tree's description) the default record is described.
template <class TransferFunction>
void TransferGUIRecord(TransferFunction& transfer, ScriptGUIRecordKind kind, void* address, bool hasData,
                       const ScriptFieldDescriptor& field)
{
    // Each back-end works on a temporary record. A write fills it from the field's record and
    // sends it, a read fills it from the data and copies it into the field's record, and a remap
    // does both: copy out, transfer, copy back.
    ScriptGUIRecordServices& gui = ScriptGUIRecordServices::Get();
    TemporaryGUIRecord temporary(kind);
    if (!temporary.Get())
        return;
    if (!hasData)
    {
        // A safe read has nothing to describe, so without data it does nothing. The test is
        // constexpr so that gui.Transfer is not instantiated for SafeBinaryRead, which goes
        // through TransferMembers instead.
        if constexpr (!kIsSafeRead<TransferFunction>)
            gui.Transfer(kind, temporary.Get(), transfer, field.name, field.metaFlags);
        return;
    }
    if constexpr (TransferFunction::IsWriting() || kIsRemap<TransferFunction>)
    {
        // A null field is written as the default record and stays null; a
        // remap gives it a wrapper of its own.
        if (const void* native = NativeRecord<void>(LoadReference(address)))
            gui.CopyRecord(kind, temporary.Get(), native);
    }
    if constexpr (kIsSafeRead<TransferFunction>)
    {
        // A stored offset is read whatever type name it was stored under; absent members stay 0.
        ConversionFunction* conversion = nullptr;
        // The last argument is true for a RectOffset only. A style stored under another type name
        // therefore needs a conversion, while an offset is read member by member in any case.
        const int result = transfer.BeginTransfer(field.name, kind == kScriptGUIStyle ? "GUIStyle" : "RectOffset",
                                                  &conversion, kind == kScriptGUIRectOffset);
        if (result == SafeBinaryRead::kNotFound)
            return;
        if (result > 0)
            gui.TransferMembers(kind, temporary.Get(), transfer);
        else if (conversion)
            conversion(temporary.Get(), transfer);
        transfer.EndTransfer();
        StoreGUIRecord(address, kind, temporary.Get(), field);
    }
    else
    {
        gui.Transfer(kind, temporary.Get(), transfer, field.name, field.metaFlags);
        if constexpr (TransferFunction::IsReading() || kIsRemap<TransferFunction>)
            StoreGUIRecord(address, kind, temporary.Get(), field);
    }
}

// An engine object's wrapper at address is stored as its instance ID.
template <class TransferFunction>
void TransferReference(TransferFunction& transfer, void* address, bool hasData, const ScriptFieldDescriptor& field)
{
    // The type name is built from the class of the reference: a Transform field gives
    // "PPtr<$Transform>", and a null class gives "PPtr<$>". For array elements ElementDescriptor
    // has already put the element class into typeClass, so the name is that of the element and not
    // of the array.
    const EngineString typeName =
        Format("PPtr<$%s>", field.typeClass ? mono_class_get_name(field.typeClass) : "");
    PPtr<Object> reference;
    // A null field leaves the reference at its default. Without data the address is scratch
    // storage and holds no wrapper, so it is not looked at.
    if (hasData)
        if (ScriptingObjectPtr wrapper = LoadReference(address))
            reference.SetInstanceID(ManagedLayout::FieldAt<InstanceID>(wrapper, ManagedLayout::kWrapperInstanceIDOffset));
    // Turns the instance ID now in the reference back into a wrapper and stores it. The lambda
    // captures by reference, so it must run after the transfer has filled the reference.
    auto store = [&] {
        StoreReference(address,
                       Scripting::ScriptingWrapperForInstanceIDDuringLoad(reference.GetInstanceID(), transfer.GetFlags()));
    };
    if constexpr (kIsSafeRead<TransferFunction>)
    {
        if (SafeReadNode(transfer, reference, field.name, typeName.c_str(), false) && hasData)
            store();
    }
    else
    {
        transfer.TransferWithTypeString(reference, field.name, typeName.c_str(), field.metaFlags);
        if constexpr (TransferFunction::IsReading())
        {
            if (hasData)
                store();
        }
        else if constexpr (kIsRemap<TransferFunction>)
        {
            // A remap may also just visit the references. The field gets a new wrapper only while
            // the back-end says that it is writing back, so a visiting pass leaves object
            // references as they were.
            if (hasData && transfer.IsWritingBack())
                store();
        }
    }
}

// One value of the kind at address (scratch storage when hasData is false).
// alignSmall: 1- and 2-byte values pad to 4 after themselves, as single
// fields do; array elements pad once after the whole array instead.
template <class TransferFunction>
void TransferValue(TransferFunction& transfer, ScriptValueKind kind, void* address, bool hasData,
                   const ScriptFieldDescriptor& field, bool alignSmall)
{
    {
        // Only the 1- and 2-byte kinds pass alignSmall on. A single UInt8 field at position 8 ends
        // at 9 and pads to 12, while an Int32 there ends at 12 by itself. In an array the elements
        // pass false, so that three bytes lie next to each other.
        switch (kind)
        {
        case kScriptValueUInt8: TransferInPlace<TransferFunction, UInt8>(transfer, address, field, alignSmall); break;
        case kScriptValueSInt8: TransferInPlace<TransferFunction, SInt8>(transfer, address, field, alignSmall); break;
        case kScriptValueUInt16: TransferInPlace<TransferFunction, UInt16>(transfer, address, field, alignSmall); break;
        case kScriptValueSInt16: TransferInPlace<TransferFunction, SInt16>(transfer, address, field, alignSmall); break;
        case kScriptValueInt32: TransferInPlace<TransferFunction, SInt32>(transfer, address, field, false); break;
        case kScriptValueUInt32: TransferInPlace<TransferFunction, UInt32>(transfer, address, field, false); break;
        case kScriptValueSInt64: TransferInPlace<TransferFunction, SInt64>(transfer, address, field, false); break;
        case kScriptValueUInt64: TransferInPlace<TransferFunction, UInt64>(transfer, address, field, false); break;
        case kScriptValueFloat: TransferInPlace<TransferFunction, float>(transfer, address, field, false); break;
        case kScriptValueDouble: TransferInPlace<TransferFunction, double>(transfer, address, field, false); break;
        case kScriptValueVector2: TransferInPlace<TransferFunction, Vector2f>(transfer, address, field, false); break;
        case kScriptValueVector3: TransferInPlace<TransferFunction, Vector3f>(transfer, address, field, false); break;
        case kScriptValueVector4: TransferInPlace<TransferFunction, Vector4f>(transfer, address, field, false); break;
        case kScriptValueQuaternion:
            TransferInPlace<TransferFunction, Quaternionf>(transfer, address, field, false);
            break;
        case kScriptValueRect: TransferInPlace<TransferFunction, Rectf>(transfer, address, field, false); break;
        case kScriptValueMatrix4x4:
            TransferInPlace<TransferFunction, ScriptMatrix4x4>(transfer, address, field, false);
            break;
        case kScriptValueBounds: TransferInPlace<TransferFunction, ScriptBounds>(transfer, address, field, false); break;
        case kScriptValueColor: TransferInPlace<TransferFunction, ColorRGBAf>(transfer, address, field, false); break;
        case kScriptValueColor32:
            TransferInPlace<TransferFunction, ScriptColor32>(transfer, address, field, false);
            break;
        case kScriptValueLayerMask:
            TransferInPlace<TransferFunction, ScriptLayerMask>(transfer, address, field, false);
            break;
        case kScriptValueString:
            // Strings align after themselves even as array elements, whatever alignSmall says,
            // since their length varies. The description of an empty string aligns in the same way
            // as TransferString, so the type tree agrees with the stream.
            if (hasData)
                TransferString(transfer, address, field);
            else
            {
                EngineString text;
                transfer.Transfer(text, field.name, field.metaFlags);
                transfer.Align();
            }
            break;
        case kScriptValueObjectReference: TransferReference(transfer, address, hasData, field); break;
        case kScriptValueGradient: TransferRecord<Gradient>(transfer, address, hasData, field); break;
        case kScriptValueAnimationCurve: TransferRecord<AnimationCurve>(transfer, address, hasData, field); break;
        case kScriptValueGUIStyle: TransferGUIRecord(transfer, kScriptGUIStyle, address, hasData, field); break;
        case kScriptValueRectOffset:
            TransferGUIRecord(transfer, kScriptGUIRectOffset, address, hasData, field);
            break;
        default: break;
        }
    }
}

// One field that is neither a nested class nor an array. A null context means that a type is being
// described without an object, so the address is then scratch storage and hasData is false, which
// keeps the reference and record kinds from reading or storing managed pointers there.
template <class TransferFunction>
void ValueCommand(const ScriptFieldCommand& command, ScriptCommandRun& run)
{
    // A remap list holds only the values that are references.
    {
        // The braces zero the storage, so the number, vector and colour kinds are described with
        // zero values.
        ScratchValue scratch{};
        void* address = &scratch;
        if (run.context.data)
            address = run.context.FieldAddress(command.field.offset);
        TransferValue(BackEnd<TransferFunction>(run), command.valueKind, address, run.context.data != nullptr,
                      command.field, true);
    }
}

// The data of a nested class or an element at address: a value type's raw
// fields in place, or the object referred to there; a null reference gets a
// default-constructed object of the class.
ScriptTransferContext ContextAt(void* address, bool valueType, ScriptingClassPtr klass)
{
    // The context holds one of two things, and boxed tells which: the whole object with its
    // header, or the bare fields of a value type lying inside its parent or an array. The flag and
    // the data pointer must be set together.
    ScriptTransferContext context;
    context.klass = klass;
    context.boxed = !valueType;
    if (valueType)
    {
        context.data = address;
        return context;
    }
    ScriptingObjectPtr object = LoadReference(address);
    // This applies to writes and remaps as well as reads: a null nested reference is replaced in
    // the object itself, so the nested commands have something to work on. For a class that
    // contains itself this ends when the command list does, because fields below
    // kMaxScriptFieldDepth get no commands.
    if (!object)
    {
        object = NewConstructed(klass);
        StoreReference(address, object);
    }
    context.data = object;
    return context;
}

// The data a nested class's commands work on (see the header command).
ScriptTransferContext NestedContext(const ScriptFieldDescriptor& field, const ScriptTransferContext& parent)
{
    ScriptTransferContext nested;
    nested.klass = field.typeClass;
    const bool valueType = field.typeKind == kScriptTypeValueType;
    nested.boxed = !valueType;
    // Without parent data a value type passes null on, and its values are described from scratch
    // storage. A class gets an instance that is stored nowhere and whose constructor is not run
    // here; its fields are then described from that instance.
    if (!parent.data)
    {
        nested.data = valueType ? nullptr : Scripting::InstantiateObject(field.typeClass);
        return nested;
    }
    return ContextAt(parent.FieldAddress(field.offset), valueType, field.typeClass);
}

void RunNested(const ScriptFieldCommand& command, ScriptCommandRun& run, const ScriptTransferContext& context,
               const ScriptFieldCommand* begin)
{
    // The nested run has its own cursor but shares the back-end, so the stream position carries on
    // from one level to the next. Passing begin in lets an array replay the same commands: with a
    // nestedCount of 4 and 3 elements, the same four commands run three times.
    ScriptCommandRun nested(context, begin, begin + command.nestedCount, run.transfer);
    RunScriptFieldCommands(nested);
}

// The commands behind a header or class-array command are its own: the
// parent loop skips them. Returns the first of them.
const ScriptFieldCommand* TakeOwnCommands(const ScriptFieldCommand& command, ScriptCommandRun& run)
{
    // When a command runs, the cursor already stands behind it, on the first of its nested
    // commands. With the cursor at index 5 and a nestedCount of 3, this returns command 5 and
    // leaves the cursor at 8, where the parent's next field begins.
    const ScriptFieldCommand* begin = run.current;
    run.current += command.nestedCount;
    return begin;
}

// What surrounds the nested fields depends on the back-end. A proxy and a safe read open a named
// node around them, a remap puts the field's meta flags in force for them, and a streamed read or
// write adds nothing, so the nested fields lie directly between their neighbours.
template <class TransferFunction>
void NestedClassCommand(const ScriptFieldCommand& command, ScriptCommandRun& run)
{
    // Comes first because a safe read may return early. With the cursor not yet moved, the parent
    // loop would run the nested commands against the parent's own data.
    const ScriptFieldCommand* begin = TakeOwnCommands(command, run);
    TransferFunction& transfer = BackEnd<TransferFunction>(run);
    const ScriptFieldDescriptor& field = command.field;
    if constexpr (kIsSafeRead<TransferFunction>)
    {
        ConversionFunction* conversion = nullptr;
        const int result = transfer.BeginTransfer(field.name, field.typeClassName, &conversion, true);
        if (result == SafeBinaryRead::kNotFound)
            return;
        // Asked for only after the node was found, because NestedContext creates an object for a
        // null reference. A node absent from the data thus leaves a null field null.
        const ScriptTransferContext context = NestedContext(field, run.context);
        if (result > 0)
            RunNested(command, run, context, begin);
        else if (conversion && context.data)
            conversion(context.data, transfer);
        transfer.EndTransfer();
    }
    else if constexpr (kIsProxy<TransferFunction>)
    {
        transfer.BeginTransfer(field.name, field.typeClassName, nullptr, field.metaFlags);
        RunNested(command, run, NestedContext(field, run.context), begin);
        transfer.EndTransfer();
    }
    else if constexpr (kIsRemap<TransferFunction>)
    {
        // The flags hold for the references below this field and are popped under the same
        // condition, so pushes and pops stay balanced.
        if (field.metaFlags)
            transfer.PushMetaFlag(field.metaFlags);
        RunNested(command, run, NestedContext(field, run.context), begin);
        if (field.metaFlags)
            transfer.PopMetaFlag();
    }
    else
        RunNested(command, run, NestedContext(field, run.context), begin);
}

// ---- Arrays and lists of serializable classes.

struct ManagedSequence
{
    ScriptingObjectPtr list = nullptr;  // the List<T>, or null for an array
    ScriptListLayout layout;
    // For a list this is the item array, which may be longer than the part in use.
    ScriptingArrayPtr array = nullptr;
    // The elements in use. A List<T> with three items usually has an item array of four, so the
    // count is 3 and not the array's length; loops must stop at this value.
    int32_t count = 0;
};

// The new elements are zeroed, so reference elements start as null and ContextAt constructs them
// when they are reached. The count must not be negative, since the cast to uintptr_t would turn it
// into a huge length.
ScriptingArrayPtr NewArray(ScriptingClassPtr elementClass, int32_t count)
{
    return mono_array_new(mono_domain_get(), elementClass, static_cast<uintptr_t>(count));
}

int32_t ArrayLength(ScriptingArrayPtr array)
{
    // The length is read straight from the array's header as a pointer-sized number and narrowed
    // to 32 bits. A null array counts as empty, so callers need no test of their own.
    return array ? static_cast<int32_t>(ManagedLayout::FieldAt<uintptr_t>(array, ManagedLayout::kArrayLengthOffset))
                 : 0;
}

// Looks at the field without changing it. A null array, a null list and a list class whose fields
// were not found all give a count of 0, so loops over the result do nothing.
ManagedSequence GetSequence(const ScriptFieldDescriptor& field, void* address)
{
    ManagedSequence sequence;
    if (field.typeKind == kScriptTypeSZArray)
    {
        sequence.array = static_cast<ScriptingArrayPtr>(static_cast<void*>(LoadReference(address)));
        sequence.count = ArrayLength(sequence.array);
        return sequence;
    }
    sequence.layout = GetListLayout(field.typeClass);
    sequence.list = LoadReference(address);
    if (sequence.list && sequence.layout.items)
    {
        // mono_field_get_offset counts from the start of the object, header included, so the
        // offset is added to the object pointer itself.
        void* items = static_cast<char*>(static_cast<void*>(sequence.list)) + mono_field_get_offset(sequence.layout.items);
        sequence.array = static_cast<ScriptingArrayPtr>(static_cast<void*>(LoadReference(items)));
        sequence.count = ManagedLayout::FieldAt<int32_t>(sequence.list, mono_field_get_offset(sequence.layout.size));
        // The size is a field of the managed object and is not taken on faith. A size of 5 over an
        // item array of 4 gives a count of 0, so no element address is formed past the end of the
        // array.
        if (sequence.count < 0 || sequence.count > ArrayLength(sequence.array))
            sequence.count = 0;
    }
    return sequence;
}

// Gives the field an array or list of count elements (a new array when the length differs).
ManagedSequence ResizeSequence(const ScriptFieldDescriptor& field, void* address, int32_t count)
{
    ManagedSequence sequence = GetSequence(field, address);
    if (field.typeKind == kScriptTypeSZArray)
    {
        // With an unchanged length the array stays and is read over: other references to it see
        // the new values, and objects in its elements are filled in place. Any other length drops
        // the old elements and starts from a zeroed array.
        if (!sequence.array || sequence.count != count)
        {
            sequence.array = NewArray(field.elementClass, count);
            StoreReference(address, reinterpret_cast<ScriptingObjectPtr>(sequence.array));
        }
        sequence.count = count;
        return sequence;
    }
    if (!sequence.layout.items)
        return ManagedSequence();
    if (!sequence.list)
    {
        sequence.list = NewConstructed(field.typeClass);
        StoreReference(address, sequence.list);
    }
    char* list = static_cast<char*>(static_cast<void*>(sequence.list));
    // Loaded again because a list constructed just above was not there when GetSequence looked.
    // Its count is still 0 here, so a requested count of 0 keeps the item array its constructor
    // set, and any other count replaces it.
    ScriptingArrayPtr items = static_cast<ScriptingArrayPtr>(
        static_cast<void*>(LoadReference(list + mono_field_get_offset(sequence.layout.items))));
    // A list keeps its item array while the count stays; another count gets an array of exactly that many.
    if (!items || sequence.count != count)
    {
        items = NewArray(field.elementClass, count);
        StoreReference(list + mono_field_get_offset(sequence.layout.items), reinterpret_cast<ScriptingObjectPtr>(items));
    }
    // The size is written past the list's own methods, so it has to agree with the item array. It
    // does: a kept array was checked by GetSequence to hold at least this many elements, and a new
    // one has exactly this many.
    ManagedLayout::FieldAt<int32_t>(list, mono_field_get_offset(sequence.layout.size)) = count;
    sequence.array = items;
    sequence.count = count;
    return sequence;
}

// Elements lie one stride apart: for a 12-byte struct, index 2 is 24 bytes behind the first
// element. For a reference type the stride is that of a pointer and the address is the slot, so a
// null element gets a constructed object stored into the array.
ScriptTransferContext ElementContext(const ScriptFieldDescriptor& field, ScriptingArrayPtr array, int32_t index)
{
    const int32_t size = mono_class_array_element_size(field.elementClass);
    void* element = mono_array_addr_with_size(array, size, static_cast<uintptr_t>(index));
    return ContextAt(element, field.elementTypeKind == kScriptTypeValueType, field.elementClass);
}

void RunElements(const ScriptFieldCommand& command, ScriptCommandRun& run, const ScriptFieldCommand* begin,
                 const ManagedSequence& sequence)
{
    for (int32_t i = 0; i < sequence.count; ++i)
        RunNested(command, run, ElementContext(command.field, sequence.array, i), begin);
}

template <class TransferFunction>
void ClassArrayCommand(const ScriptFieldCommand& command, ScriptCommandRun& run)
{
    // The cursor must move before any return below, also when there is no data or the node is
    // absent; otherwise the element's commands would run as fields of the parent.
    const ScriptFieldCommand* begin = TakeOwnCommands(command, run);
    TransferFunction& transfer = BackEnd<TransferFunction>(run);
    const ScriptFieldDescriptor& field = command.field;
    const char* elementName = field.elementClass ? mono_class_get_name(field.elementClass) : "Generic Mono";

    if constexpr (kIsProxy<TransferFunction>)
    {
        transfer.BeginTransfer(field.name, "vector", nullptr, field.metaFlags);
        SInt32 size = 0;
        // A type tree describes one element for the whole array: a vector node, in it the array
        // with size 0, in that one data node with the class's fields. The three closing calls
        // mirror this nesting in reverse.
        transfer.BeginArrayTransfer("Array", "Array", size, kNoTransferMetaFlags);
        transfer.BeginTransfer("data", "Generic Mono", nullptr, kNoTransferMetaFlags);
        // There is no element to point at, so the context is empty. Plain values of the element
        // are then described from scratch storage, and nested class fields from the instances that
        // NestedContext makes.
        ScriptTransferContext none;
        none.data = nullptr;
        none.klass = nullptr;
        RunNested(command, run, none, begin);
        transfer.EndTransfer();
        transfer.EndArrayTransfer();
        transfer.EndTransfer();
        return;
    }
    else
    {
        if (!run.context.data)
            return;
        void* address = run.context.FieldAddress(field.offset);
        if constexpr (kIsRemap<TransferFunction>)
        {
            if (field.metaFlags)
                transfer.PushMetaFlag(field.metaFlags);
            RunElements(command, run, begin, GetSequence(field, address));
            if (field.metaFlags)
                transfer.PopMetaFlag();
        }
        else if constexpr (TransferFunction::IsWriting())
        {
            // The stream holds the count and then the elements' fields back to back. A null array
            // is written as size 0, just like an empty one, so a streamed read gives an empty
            // array back. Null class elements are constructed by ContextAt and written with their
            // default values.
            const ManagedSequence sequence = GetSequence(field, address);
            SInt32 count = sequence.count;
            transfer.Transfer(count, "size");
            RunElements(command, run, begin, sequence);
        }
        else if constexpr (kIsSafeRead<TransferFunction>)
        {
            // An absent field returns before ResizeSequence, so the object keeps the array or list
            // it had.
            if (transfer.BeginTransfer(field.name, "vector", nullptr, true) == SafeBinaryRead::kNotFound)
                return;
            SInt32 count = 0;
            if (transfer.BeginArrayTransfer("Array", "Array", count))
            {
                // A negative count, or one that CheckElementCount turns down, becomes 0 before
                // anything is allocated. The field then gets an empty array or list; it does not
                // keep its old elements.
                if (count < 0 || !transfer.GetCache().CheckElementCount(transfer.GetActiveBytePosition() + 4,
                                                                        static_cast<uint64_t>(count), 0))
                    count = 0;
                const ManagedSequence sequence = ResizeSequence(field, address, count);
                for (int32_t i = 0; i < sequence.count; ++i)
                {
                    ConversionFunction* conversion = nullptr;
                    const int result = transfer.BeginTransfer("data", elementName, &conversion, true);
                    // No node was opened for this element, so the loop goes on without
                    // EndTransfer. The element stays as ResizeSequence left it: an old one when
                    // the array was kept, a zeroed one when it is new.
                    if (result == SafeBinaryRead::kNotFound)
                        continue;
                    if (result > 0)
                        RunNested(command, run, ElementContext(field, sequence.array, i), begin);
                    transfer.EndTransfer();
                }
                transfer.EndArrayTransfer();
            }
            transfer.EndTransfer();
        }
        else
        {
            UInt32 count = 0;
            // The elements have no fixed size here, so the count is checked with a minimum of 1
            // byte each. A class without commands takes no bytes at all, which is why 0 is passed
            // for it.
            transfer.ReadArrayCount(count, command.nestedCount > 0 ? 1 : 0);
            RunElements(command, run, begin, ResizeSequence(field, address, static_cast<int32_t>(count)));
        }
    }
}

// ---- Arrays and lists of values.

size_t StreamedValueSize(ScriptValueKind kind)
{
    // For plain kinds this is the exact size, and block transfers multiply by it. For the others
    // it serves to check a stored count against the bytes left. ValueArrayCommand also pads after
    // arrays whose value is below 4, so a converting kind must not return less than that.
    if (const size_t plain = PlainScriptValueSize(kind))
        return plain;
    switch (kind)
    {
    case kScriptValueMatrix4x4: return 64;
    case kScriptValueGradient: return Gradient::MinimumStreamedSize();
    case kScriptValueAnimationCurve: return AnimationCurve::MinimumStreamedSize();
    case kScriptValueGUIStyle: return ScriptGUIRecordServices::Get().MinimumStreamedSize(kScriptGUIStyle);
    case kScriptValueRectOffset: return ScriptGUIRecordServices::Get().MinimumStreamedSize(kScriptGUIRectOffset);
    case kScriptValueObjectReference: return 4;
    default: return 4;
    }
}

// Gives the address of the slot itself. Unlike ElementContext it neither follows a reference nor
// creates an object, because the value commands do their own loading and storing.
void* ElementAddress(const ScriptFieldDescriptor& field, ScriptingArrayPtr array, int32_t index)
{
    const int32_t size = mono_class_array_element_size(field.elementClass);
    return mono_array_addr_with_size(array, size, static_cast<uintptr_t>(index));
}

// Values whose memory form is their stream form in native byte order, so an
// array of them moves as one block.
bool IsPlainValue(ScriptValueKind kind)
{
    return PlainScriptValueSize(kind) != 0;
}

// An array's element as the value commands see it: a node named "data".
ScriptFieldDescriptor ElementDescriptor(const ScriptFieldDescriptor& field)
{
    // A copy is changed, so the field's own descriptor, which belongs to a list that may be
    // cached, stays as it was. The field's meta flags belong to the array as a whole and are not
    // repeated on its elements.
    ScriptFieldDescriptor element = field;
    element.name = "data";
    element.metaFlags = field.elementTypeKind == kScriptTypeBoolean ? kMetaFlagClassBit8 : 0;
    // TransferReference builds its type name from typeClass, and new wrappers are constructed from
    // it, so it must be the element's class and not the array or list class.
    element.typeClass = field.elementClass;
    return element;
}

template <class TransferFunction>
void ValueArrayCommand(const ScriptFieldCommand& command, ScriptCommandRun& run)
{
    if constexpr (kIsRemap<TransferFunction>)
    {
        // Only arrays of references are in a remap list.
        if (!run.context.data)
            return;
        TransferFunction& transfer = BackEnd<TransferFunction>(run);
        const ScriptFieldDescriptor& field = command.field;
        const ScriptFieldDescriptor element = ElementDescriptor(field);
        // The references are remapped in place: the array or list is neither resized nor replaced,
        // and a null one has no elements to visit.
        const ManagedSequence sequence = GetSequence(field, run.context.FieldAddress(field.offset));
        if (field.metaFlags)
            transfer.PushMetaFlag(field.metaFlags);
        for (int32_t i = 0; i < sequence.count; ++i)
            TransferValue(transfer, command.valueKind, ElementAddress(field, sequence.array, i), true, element, false);
        if (field.metaFlags)
            transfer.PopMetaFlag();
    }
    else
    {
        TransferFunction& transfer = BackEnd<TransferFunction>(run);
        const ScriptFieldDescriptor& field = command.field;
        const ScriptFieldDescriptor element = ElementDescriptor(field);
        // One figure serves three purposes below: the length of a block transfer, the check of a
        // stored count, and the decision whether the array needs padding.
        const size_t elementSize = StreamedValueSize(command.valueKind);
        // Arrays of 1- and 2-byte values pad once, after their elements.
        const bool alignAfter = elementSize < 4;

        if constexpr (kIsProxy<TransferFunction>)
        {
            transfer.BeginTransfer(field.name, "vector", nullptr, field.metaFlags);
            SInt32 size = 0;
            transfer.BeginArrayTransfer("Array", "Array", size, kNoTransferMetaFlags);
            ScratchValue scratch{};
            // One element described from scratch storage stands for the whole array. It does not
            // align itself, because the padding belongs behind the last element.
            TransferValue(transfer, command.valueKind, &scratch, false, element, false);
            transfer.EndArrayTransfer();
            if (alignAfter)
                transfer.Align();
            transfer.EndTransfer();
            if (alignAfter)
                transfer.Align();
            return;
        }
        else
        {
            if (!run.context.data)
                return;
            void* address = run.context.FieldAddress(field.offset);
            if constexpr (TransferFunction::IsWriting())
            {
                const ManagedSequence sequence = GetSequence(field, address);
                SInt32 count = sequence.count;
                transfer.Transfer(count, "size");
                // The elements lie next to each other in a managed array, so 100 Vector3 values go
                // out as one block of 1200 bytes. An empty or null array has no element 0 whose
                // address could be taken, hence the test of the count.
                if (IsPlainValue(command.valueKind) && sequence.count > 0)
                    transfer.WriteDirect(ElementAddress(field, sequence.array, 0),
                                         static_cast<size_t>(sequence.count) * elementSize);
                else
                    for (int32_t i = 0; i < sequence.count; ++i)
                        TransferValue(transfer, command.valueKind, ElementAddress(field, sequence.array, i), true,
                                      element, false);
                // Five bytes after a 4-byte count end at 9, and this pads to 12. The reading
                // branch must align under the same condition, or the fields that follow would be
                // read from the wrong position.
                if (alignAfter)
                    transfer.Align();
            }
            else if constexpr (kIsSafeRead<TransferFunction>)
            {
                if (transfer.BeginTransfer(field.name, "vector", nullptr, true) == SafeBinaryRead::kNotFound)
                    return;
                SInt32 count = 0;
                if (transfer.BeginArrayTransfer("Array", "Array", count))
                {
                    // A stored count is checked against the bytes left before anything is sized.
                    if (count < 0 || !transfer.GetCache().CheckElementCount(transfer.GetActiveBytePosition() + 4,
                                                                            static_cast<uint64_t>(count),
                                                                            elementSize))
                        count = 0;
                    const ManagedSequence sequence = ResizeSequence(field, address, count);
                    for (int32_t i = 0; i < sequence.count; ++i)
                        TransferValue(transfer, command.valueKind, ElementAddress(field, sequence.array, i), true,
                                      element, false);
                    transfer.EndArrayTransfer();
                }
                transfer.EndTransfer();
            }
            else
            {
                // A stored count is checked against the bytes left before anything is sized.
                UInt32 count = 0;
                transfer.ReadArrayCount(count, elementSize);
                const ManagedSequence sequence = ResizeSequence(field, address, static_cast<int32_t>(count));
                // Only the native-order reader may copy the block as it is; the byte-swapping one
                // must see each value to swap it, and so goes element by element. This is an
                // ordinary if, so ReadDirect has to compile for both readers.
                if (std::is_same_v<TransferFunction, StreamedBinaryRead<false>> && IsPlainValue(command.valueKind) &&
                    sequence.count > 0)
                    transfer.ReadDirect(ElementAddress(field, sequence.array, 0),
                                        static_cast<size_t>(sequence.count) * elementSize);
                else
                    for (int32_t i = 0; i < sequence.count; ++i)
                        TransferValue(transfer, command.valueKind, ElementAddress(field, sequence.array, i), true,
                                      element, false);
                if (alignAfter)
                    transfer.Align();
            }
        }
    }
}

template <class TransferFunction>
void SerializationCallbackCommand(const ScriptFieldCommand& command, ScriptCommandRun& run)
{
    // A type description calls no script code. A write runs the commands not marked skipOnWrite, a
    // read those not marked skipOnRead. A remap acts as both: commands marked skipOnRead run on
    // any pass, so the object can prepare its fields, and the others only when references are
    // written back.
    bool call = false;
    if constexpr (kIsProxy<TransferFunction>)
        call = false;
    else if constexpr (kIsRemap<TransferFunction>)
        call = command.skipOnRead || BackEnd<TransferFunction>(run).IsWritingBack();
    else if constexpr (TransferFunction::IsWriting())
        call = !command.skipOnWrite;
    else
        call = !command.skipOnRead;
    if (!call || !run.context.data)
        return;
    ScriptingObjectPtr exception = nullptr;
    Scripting::RuntimeInvokeChecked(command.method, static_cast<ScriptingObjectPtr>(run.context.data), nullptr,
                                    &exception);
    // A script's exception is logged here and the command returns normally, so one failing
    // callback does not end the transfer of the object.
    if (exception)
        Scripting::LogException(exception, 0, EngineString());
}

// Naming the five templates here instantiates them for the back-end and erases its type from their
// signatures. All five must use the same TransferFunction, since they share one run and its
// untyped transfer pointer.
template <class TransferFunction>
constexpr ScriptFieldCallbacks MakeCallbacks()
{
    ScriptFieldCallbacks callbacks;
    callbacks.value = &ValueCommand<TransferFunction>;
    callbacks.nestedClass = &NestedClassCommand<TransferFunction>;
    callbacks.classArray = &ClassArrayCommand<TransferFunction>;
    callbacks.valueArray = &ValueArrayCommand<TransferFunction>;
    callbacks.serializationCallback = &SerializationCallbackCommand<TransferFunction>;
    return callbacks;
}

// The tables are built from constant expressions, so they are ready before any dynamic initializer
// runs. GetScriptFieldCallbacks hands out pointers to them, which stay valid for the life of the
// program.
const ScriptFieldCallbacks kStreamedReadCallbacks = MakeCallbacks<StreamedBinaryRead<false>>();
const ScriptFieldCallbacks kStreamedReadSwappedCallbacks = MakeCallbacks<StreamedBinaryRead<true>>();
const ScriptFieldCallbacks kStreamedWriteCallbacks = MakeCallbacks<StreamedBinaryWrite<false>>();
const ScriptFieldCallbacks kSafeReadCallbacks = MakeCallbacks<SafeBinaryRead>();
const ScriptFieldCallbacks kProxyCallbacks = MakeCallbacks<ProxyTransfer>();
const ScriptFieldCallbacks kRemapCallbacks = MakeCallbacks<RemapPPtrTransfer>();

// The compiled steps of a cached streamed-read list: runs of plain values
// straight from the reader into the object, the rest through their commands.
void RunReadPlan(StreamedBinaryRead<false>& transfer, const ScriptFieldCommandList& list, ScriptTransferContext& context)
{
    // The reader is shared with the commands run below, so both ways of reading advance the same
    // position and steps may alternate freely. Step offsets count from the start of the object, so
    // the context must hold the whole object and not a value type's raw fields.
    BlockCacheReader& reader = transfer.GetCache();
    char* object = static_cast<char*>(context.data);
    for (const ScriptFieldReadStep& step : list.readPlan)
    {
        // A run the stream cannot hold whole goes field by field, as the
        // commands read it: what is there is kept, the rest reported.
        if (step.size > 0 && reader.GetPosition() + step.size <= reader.GetRangeEnd())
        {
            // Writes over several fields at once without a write barrier, which is right because a
            // run holds plain values only. With 8 bytes left in the range, a run of 12 does not
            // come here.
            reader.Read(object + step.offset, step.size);
            if (step.alignAfter)
                reader.Align();
            continue;
        }
        // Serves two cases: a step of size 0, which has no block form, and a run that does not
        // fit. A plain run must therefore also carry the indices of the commands it was compiled
        // from.
        const ScriptFieldCommand* first = list.begin() + step.firstCommand;
        ScriptCommandRun run(context, first, first + step.commandCount, &transfer);
        RunScriptFieldCommands(run);
    }
}

template <class TransferFunction>
void RunScriptFields(TransferFunction& transfer, TransferKind kind, ScriptingObjectPtr instance,
                     ScriptingClassPtr klass, MonoScriptCache* cache)
{
    // Checked once for all back-ends, so the code below may take the root data as present.
    if (!instance || !klass)
        return;
    bool depthLimitReported = false;
    const ScriptFieldCommandList* list = GetScriptFieldCommands(cache, kind, depthLimitReported);
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead<false>>)
    {
        // Only the native-order read has a plan to follow, as its runs are copied byte for byte. A
        // list with an empty plan falls through to the ordinary command loop, which gives a class
        // without commands nothing to do.
        if (list && !list->readPlan.empty())
        {
            ScriptTransferContext context;
            context.boxed = true;
            context.data = instance;
            context.klass = klass;
            RunReadPlan(transfer, *list, context);
            return;
        }
    }
    // Declared outside the block below because list may point to it until the commands have run.
    ScriptFieldCommandList temporary;
    if (!list)
    {
        // Carries over whether the depth limit was already reported while the cached table was
        // built, so the temporary list does not report it again for the same class.
        temporary.depthLimitReported = depthLimitReported;
        BuildClassCommands(klass, 0, kind, temporary, false);
        list = &temporary;
    }
    // The root is a whole managed object, hence boxed. Nested contexts are derived from it by
    // field offset as the commands run.
    ScriptTransferContext context;
    context.boxed = true;
    context.data = instance;
    context.klass = klass;
    ScriptCommandRun run(context, list->begin(), list->end(), &transfer);
    RunScriptFieldCommands(run);
}
} // namespace

// Each case must name the table made for the back-end type that the TransferScriptFields overload
// of the same kind passes in, because BackEnd casts to that type without a check. A new kind needs
// its table, its case and its overload together.
const ScriptFieldCallbacks* GetScriptFieldCallbacks(TransferKind kind)
{
    switch (kind)
    {
    case kTransferKindStreamedRead: return &kStreamedReadCallbacks;
    case kTransferKindStreamedReadSwapped: return &kStreamedReadSwappedCallbacks;
    case kTransferKindStreamedWrite: return &kStreamedWriteCallbacks;
    case kTransferKindSafeBinaryRead: return &kSafeReadCallbacks;
    case kTransferKindProxy: return &kProxyCallbacks;
    case kTransferKindRemapPPtr: return &kRemapCallbacks;
    }
    return nullptr;
}

void TransferScriptFields(StreamedBinaryRead<false>& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache)
{
    RunScriptFields(transfer, kTransferKindStreamedRead, instance, klass, cache);
}

void TransferScriptFields(StreamedBinaryRead<true>& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache)
{
    // Never cached, but the class's table is made on first use whatever the kind.
    bool depthLimitReported = false;
    // The returned list is not used; the call is made for its effect of building the class's
    // table. RunScriptFields then finds no cached list for the swapped kind and builds a temporary
    // one.
    GetScriptFieldCommands(cache, kTransferKindStreamedRead, depthLimitReported);
    RunScriptFields(transfer, kTransferKindStreamedReadSwapped, instance, klass, cache);
}

void TransferScriptFields(StreamedBinaryWrite<false>& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache)
{
    RunScriptFields(transfer, kTransferKindStreamedWrite, instance, klass, cache);
}

void TransferScriptFields(SafeBinaryRead& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache)
{
    RunScriptFields(transfer, kTransferKindSafeBinaryRead, instance, klass, cache);
}

// A type tree needs an instance too, since RunScriptFields returns at once for null. The top-level
// fields are described from that instance; scratch storage comes in only from array and list
// elements downward.
void TransferScriptFields(ProxyTransfer& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache)
{
    RunScriptFields(transfer, kTransferKindProxy, instance, klass, cache);
}

// Object references are stored back only while the back-end says it is writing back. Null nested
// class references are given objects on either pass, through ContextAt, so even a visiting pass
// can change the instance.
void TransferScriptFields(RemapPPtrTransfer& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                          MonoScriptCache* cache)
{
    RunScriptFields(transfer, kTransferKindRemapPPtr, instance, klass, cache);
}
