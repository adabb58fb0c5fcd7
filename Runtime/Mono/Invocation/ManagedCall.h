#pragma once
// Every call from engine code into a managed method: a method, its target, up
// to ten arguments, and what to do with a managed exception (log it with a
// context object, or hand it to the caller; it never reaches engine code).
// Both types live on the caller's stack; arguments passed by value are stored
// inside the list, so a call allocates nothing but managed strings.
//
//   ManagedCall call(behaviour->GetMethod(kOnTriggerEnter));
//   call.target = behaviour->GetInstance();
//   call.context = behaviour->GetInstanceID();      // named in the log entry of an exception
//   call.arguments.AddObject(Scripting::ScriptingWrapperFor(collider));
//   call.AdjustArgumentCount();                     // the script may take fewer arguments
//   call.InvokeValidated();                         // logs and calls nothing when it does not fit
//
//   ManagedCall query(ScriptingMethodPtr(getRequiredComponents));
//   query.arguments.AddObject(typeObject);
//   ScriptingObjectPtr exception = nullptr;
//   query.logExceptions = false;
//   ScriptingObjectPtr types = query.InvokeWithException(&exception);

#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Invocation/ScriptingThunk.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstdint>

class ManagedCallArguments
{
public:
    static constexpr int kMaxArguments = 10;

    enum Kind : uint8_t
    {
        kBool = 0,          // stored as 0 or 1
        kInt = 1,           // 32-bit integer
        kFloat = 2,
        kString = 3,        // a managed string made from UTF-8 text, passed as an object
        kObject = 4,
        kValuePointer = 5,  // pointer to unboxed data (a structure or a primitive)
        kArray = 6,
    };

    ManagedCallArguments() = default;
    // The pointers lead into the list itself.
    ManagedCallArguments(const ManagedCallArguments&) = delete;
    ManagedCallArguments& operator=(const ManagedCallArguments&) = delete;

    // Each appends one argument. An eleventh is refused with an error, and the
    // list then refuses to be invoked.
    // Inline: a script message adds its arguments on every call.
    void AddBool(bool value) { AddWord(kBool, value ? 1 : 0); }
    void AddValue(int32_t value) { AddWord(kInt, value); }
    void AddFloat(float value)
    {
        int32_t word;
        __builtin_memcpy(&word, &value, sizeof(word));
        AddWord(kFloat, word);
    }
    void AddString(const char* text);
    void AddObject(ScriptingObjectPtr object) { AddPointer(kObject, object); }
    void AddValuePointer(void* data) { AddPointer(kValuePointer, data); }
    void AddArray(ScriptingArrayPtr array) { AddPointer(kArray, array); }

    int GetCount() const { return m_Count; }
    Kind GetKind(int index) const { return m_Kinds[index]; }
    void* GetPointer(int index) const { return m_Pointers[index]; }
    // What the runtime receives: the arguments, then nulls to the list's end.
    void** GetPointers();
    bool HasOverflowed() const { return m_Overflowed; }
    // Lowers the count (never raises it), dropping any refused argument with the rest.
    void LimitCount(int count);

private:
    void Append(Kind kind, void* pointer)
    {
        m_Kinds[m_Count] = kind;
        m_Pointers[m_Count] = pointer;
        ++m_Count;
    }
    // A value stored in the list, passed by its address.
    void AddWord(Kind kind, int32_t word)
    {
        if (m_Count >= kMaxArguments)
            return Refuse();
        m_Values[m_Count] = word;
        Append(kind, &m_Values[m_Count]);
    }
    void AddPointer(Kind kind, void* pointer)
    {
        if (m_Count >= kMaxArguments)
            return Refuse();
        Append(kind, pointer);
    }
    // Logs the refused argument and marks the list overflowed.
    void Refuse();

    // Only entries below m_Count are ever read (GetPointers fills the rest), so
    // a call, made for every script message, does not clear them first.
    int32_t m_Values[kMaxArguments];
    void* m_Pointers[kMaxArguments];
    Kind m_Kinds[kMaxArguments];
    int m_Count = 0;
    bool m_Overflowed = false;
};

class ManagedCall
{
public:
    enum Flavour : uint8_t
    {
        kPlain,          // no arguments
        kWithArguments,  // the argument list is passed and checked against the method
    };

    // No method: every call is refused ("Failed to call function because it was null").
    ManagedCall();
    explicit ManagedCall(const ScriptingMethodPtr& method, Flavour flavour = kWithArguments);
    // The method looked up by assembly, namespace, class and method name (null when not found).
    ManagedCall(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName);
    ManagedCall(const ManagedCall&) = delete;
    ManagedCall& operator=(const ManagedCall&) = delete;

    // Invokes and returns the result; an exception is kept in `exception`,
    // logged when logExceptions is on, and the result is then null.
    ScriptingObjectPtr Invoke();
    // The same, also storing the exception (or null) in the caller's slot.
    ScriptingObjectPtr InvokeWithException(ScriptingObjectPtr* exceptionSlot);
    // True only when nothing was thrown and the method returned a boxed true.
    bool InvokeBool(ScriptingObjectPtr* exceptionSlot = nullptr);
    // Invoke after Validate; null without a call when the call does not fit.
    ScriptingObjectPtr InvokeValidated();

    // Logs and refuses a null method, an instance method without a target and a
    // static method with one. The flavour with arguments also requires the
    // arguments to fit the method (count, and the class of each object
    // argument), refusing silently when they do not.
    bool Validate();
    // Drops the arguments beyond the method's parameter count.
    void AdjustArgumentCount();

    Flavour flavour;
    ScriptingMethodPtr method;
    ScriptingObjectPtr target = nullptr;  // null for a static method
    int context = 0;                      // instance ID named in this call's log entries
    bool logExceptions = true;
    ScriptingObjectPtr exception = nullptr;  // of the last invoke
    // The method's native entry (Scripting::MakeInstanceThunk), which a plain
    // call with a target takes instead of the generic invoke.
    ScriptingThunk thunk;
    ManagedCallArguments arguments;

private:
    bool ArgumentsFitMethod();
    bool UsesThunk() const { return thunk && flavour == kPlain && target; }
    // Keeps, reports and hands out the exception of a call.
    ScriptingObjectPtr Finish(ScriptingObjectPtr result, ScriptingObjectPtr thrown, ScriptingObjectPtr* exceptionSlot);
};
