/*
 * Runs managed methods of a test script assembly through the native call layer and compares
 * results, exceptions and log text. The fixture starts the object model, then the script manager,
 * and resolves the class Invocations that the tests call into. A lookup yields a method pointer, a
 * ManagedCall takes it with a target and arguments, and the invoke forms return a boxed object or
 * null. The captured log is shared by the steps of a test, so steps clear it before they expect a
 * repeated message or none at all.
 */
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

namespace
{
// Passed by address to Describe, so the order and sizes of the fields must stay those of the
// managed struct that the method reads and writes.
struct Pair
{
    int32_t a;
    float b;
};

class ManagedCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartObjectModel();
        InitializeManagerTableClassIDs();
        m_Manager = StartScriptManager(m_Data, "ScriptingTestScripts.dll");
        ASSERT_NE(m_Manager, nullptr);
        // In the name lists of the manager tests the engine assembly and an empty name come first,
        // so the first script assembly has index 2.
        m_Image = m_Manager->GetAssemblyImage(2);
        ASSERT_NE(m_Image, nullptr);
        m_Class = TestClass(m_Image, "Invocations");
        // Started last, so that messages logged while the runtime comes up are not among the
        // entries a test inspects.
        StartLogCapture();
    }

    // With the defaults only the name decides. The result tests false when nothing matches, which
    // is what the refusal checks rely on.
    ScriptingMethodPtr Method(const char* name, int parameterCount = kAnyParameterCount, int filter = 0)
    {
        return Scripting::FindMethod(m_Class, name, parameterCount, filter);
    }
    int Field(MonoObject* object, const char* name)
    {
        // The runtime copies as many bytes as the field has, so this works for 32-bit integer
        // fields only; a wider field would write past value.
        int value = -1;
        mono_field_get_value(object, mono_class_get_field_from_name(mono_object_get_class(object), name), &value);
        return value;
    }
    std::string String(MonoObject* string)
    {
        // A managed string is returned from a call as a plain object, hence the cast. The
        // std::string is built from the characters before the temporary engine string is
        // destroyed.
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(string)).c_str();
    }

    MonoTestDataFolder m_Data{{ZARVO_ENGINE_ASSEMBLY, SCRIPTING_TEST_SCRIPTS}};
    MonoImage* m_Image = nullptr;
    MonoClass* m_Class = nullptr;
    MonoManager* m_Manager = nullptr;
};
} // namespace

TEST_F(ManagedCalls, MethodsAreFoundByNameShapeAndFilter)
{
    ScriptingMethodPtr add = Method("Add", 1);
    ASSERT_TRUE(add);
    EXPECT_TRUE(add.isInstance);
    EXPECT_FALSE(Method("Add", 2));
    EXPECT_FALSE(Method("add")) << "names compare exactly";
    // Filter flags say what to leave out: Add is an instance method with one parameter, so
    // NoInstance and NoArguments each reject it, while the static Two passes NoInstance.
    EXPECT_FALSE(Method("Add", kAnyParameterCount, kMethodFilterNoInstance));
    EXPECT_FALSE(Method("Add", kAnyParameterCount, kMethodFilterNoArguments));
    EXPECT_TRUE(Method("Two", 2, kMethodFilterNoInstance));
    EXPECT_FALSE(Method("Two", 2, kMethodFilterNoStatic));
    // A generic method is never found under its name.
    EXPECT_FALSE(Method("Update"));
    // A null class gives an empty result instead of reaching the runtime, so the result of a
    // failed class lookup can be passed straight on.
    EXPECT_FALSE(Scripting::FindMethod(nullptr, "Add", 1, 0));

    // The instance search passes the static OnlyInBase by and finds the base class's.
    ScriptingMethodPtr inBase = Scripting::FindMethodInHierarchy(m_Class, "OnlyInBase", kMethodFilterNoStatic);
    ASSERT_TRUE(inBase);
    EXPECT_EQ(mono_method_get_class(inBase.method), TestClass(m_Image, "InvocationBase"));
    // ClassOnly stops the search from climbing to InvocationBase, where the previous lookup found
    // its match.
    EXPECT_FALSE(Scripting::FindMethodInHierarchy(m_Class, "OnlyInBase", kMethodFilterNoStatic | kMethodFilterClassOnly));
    EXPECT_FALSE(Scripting::FindMethodInHierarchy(nullptr, "Touch", 0));

    ScriptingMethodPtr byName =
        Scripting::FindMethodByClassName("ScriptingTestScripts.dll", "MonoTests", "Invocations", "Two");
    EXPECT_EQ(byName, Method("Two"));
    // Touch is declared in a base class, so this also shows that the lookup by class name climbs
    // the hierarchy.
    EXPECT_TRUE(Scripting::FindMethodByClassName("ScriptingTestScripts.dll", "MonoTests", "Invocations", "Touch",
                                                 kMethodFilterNoStatic));
    EXPECT_FALSE(Scripting::FindMethodByClassName("Missing.dll", "MonoTests", "Invocations", "Two"));

    // The override the object's class runs.
    MonoObject* object = mono_object_new(mono_domain_get(), m_Class);
    ScriptingMethodPtr baseKind =
        Scripting::FindMethod(TestClass(m_Image, "InvocationBase"), "Kind", 0, kMethodFilterNone);
    // The runtime's invoke runs exactly the method it is given and does no virtual dispatch.
    // Without this step the base class's Kind would run, although the object is of the derived
    // class.
    ManagedCall kind(Scripting::GetVirtualMethod(object, baseKind));
    kind.target = object;
    EXPECT_EQ(String(kind.InvokeValidated()), "derived");

    dynamic_array<ScriptingMethodPtr> methods;
    Scripting::CollectMethods(m_Class, kMethodFilterNoStatic, methods);
    bool foundTouch = false;
    for (const ScriptingMethodPtr& method : methods)
    {
        EXPECT_TRUE(method.isInstance);
        foundTouch |= strcmp(mono_method_get_name(method.method), "Touch") == 0;
    }
    EXPECT_TRUE(foundTouch) << "base classes are searched";
    // Emptied so that Touch, collected by the first pass, cannot still be in the list when its
    // absence is checked.
    methods.clear();
    Scripting::CollectMethods(m_Class, kMethodFilterNoStatic | kMethodFilterClassOnly, methods);
    for (const ScriptingMethodPtr& method : methods)
        EXPECT_NE(strcmp(mono_method_get_name(method.method), "Touch"), 0);
    dynamic_array<ScriptingFieldPtr> fields;
    Scripting::CollectFieldsOfClass(m_Class, fields);
    ASSERT_FALSE(fields.empty());
    EXPECT_STREQ(mono_field_get_name(fields[0]), "calls");
}

TEST_F(ManagedCalls, CallsThatDoNotFitAreRefusedWithTheirMessages)
{
    ManagedCall nothing;
    EXPECT_EQ(nothing.InvokeValidated(), nullptr);
    EXPECT_TRUE(LogContains("Failed to call function because it was null"));

    // The same text is expected again below, so the first message must go or it would satisfy the
    // second check.
    CapturedLog().clear();
    EXPECT_EQ(nothing.Invoke(), nullptr) << "an unvalidated call of nothing is refused too";
    EXPECT_TRUE(LogContains("Failed to call function because it was null"));

    CapturedLog().clear();
    ManagedCall touch(Scripting::FindMethodInHierarchy(m_Class, "Touch", kMethodFilterNone));
    touch.context = -42;
    EXPECT_EQ(touch.InvokeValidated(), nullptr);
    EXPECT_TRUE(LogContains("Failed to call instance function Touch because the no object was provided"));

    CapturedLog().clear();
    ManagedCall two(Method("Two"));
    // The arguments fit here, so the object given to a static method is the only reason for the
    // refusal.
    two.target = mono_object_new(mono_domain_get(), m_Class);
    two.arguments.AddValue(1);
    two.arguments.AddValue(2);
    EXPECT_EQ(two.InvokeValidated(), nullptr);
    EXPECT_TRUE(LogContains("Failed to call static function Two because an object was provided"));

    // Argument mismatches are refused without a message.
    CapturedLog().clear();
    // With the target gone, the surplus third argument is the only thing left that validation can
    // object to.
    two.target = nullptr;
    two.arguments.AddValue(3);
    EXPECT_FALSE(two.Validate());
    EXPECT_TRUE(CapturedLog().empty());
    // Cuts the list 1, 2, 3 to the two parameters of Two. The remaining 1 and 2 give 12, as 4 and
    // 2 give 42 in a later test.
    two.AdjustArgumentCount();
    EXPECT_EQ(two.arguments.GetCount(), 2);
    EXPECT_EQ(UnboxInt(two.InvokeValidated()), 12);

    // Object arguments must derive from the parameter's class; implementing its interface is not enough.
    ManagedCall corners(Method("CountCorners"));
    corners.arguments.AddObject(mono_object_new(mono_domain_get(), TestClass(m_Image, "Square")));
    EXPECT_FALSE(corners.Validate());
    ManagedCall fits(Method("CountCorners"));
    MonoObject* triangle = mono_object_new(mono_domain_get(), TestClass(m_Image, "Triangle"));
    fits.arguments.AddObject(triangle);
    EXPECT_EQ(UnboxInt(fits.InvokeValidated()), 3);
    ManagedCall byInterface(Method("CountShape"));
    byInterface.arguments.AddObject(triangle);
    EXPECT_FALSE(byInterface.Validate());
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(ManagedCalls, EveryKindOfArgumentArrives)
{
    ManagedCall describe(Method("Describe"));
    // Describe adds one to a, so 41 is printed as 42, and it prints the floats times ten: 2.5 as
    // 25 and 1.5 as 15.
    Pair pair = {41, 2.5f};
    MonoArray* array = mono_array_new(mono_domain_get(), mono_get_int32_class(), 3);
    describe.arguments.AddBool(true);
    describe.arguments.AddValue(-7);
    describe.arguments.AddFloat(1.5f);
    // The two escaped bytes are one UTF-8 character. It must survive the conversion to the
    // runtime's UTF-16 string and back.
    describe.arguments.AddString("t\xc3\xa9xt");
    describe.arguments.AddObject(mono_object_new(mono_domain_get(), TestClass(m_Image, "Square")));
    describe.arguments.AddValuePointer(&pair);
    describe.arguments.AddArray(array);
    EXPECT_EQ(describe.arguments.GetKind(3), ManagedCallArguments::kString);
    EXPECT_EQ(String(describe.InvokeValidated()), "True -7 15 t\xc3\xa9xt Square 42/25 3");
    EXPECT_EQ(pair.a, 42) << "value data is passed by reference";

    ManagedCall nulls(Method("Describe"));
    nulls.arguments.AddBool(false);
    nulls.arguments.AddValue(0);
    nulls.arguments.AddFloat(0);
    // A null string prints as nothing, which leaves two spaces in a row in the expected text. The
    // null array prints -1 where the other call printed its length, 3.
    nulls.arguments.AddString(nullptr);
    nulls.arguments.AddObject(nullptr);
    nulls.arguments.AddValuePointer(&pair);
    nulls.arguments.AddArray(nullptr);
    EXPECT_EQ(String(nulls.InvokeValidated()), "False 0 0  null 43/25 -1");

    MonoObject* target = mono_object_new(mono_domain_get(), m_Class);
    ManagedCall add(Method("Add"));
    add.target = target;
    add.arguments.AddValue(5);
    add.InvokeValidated();
    // A call does not use up its arguments: the second run adds the same 5 to the same object,
    // hence 10.
    add.InvokeValidated();
    EXPECT_EQ(Field(target, "calls"), 10);

    ManagedCall plain(Method("CountStatic"), ManagedCall::kPlain);
    EXPECT_TRUE(plain.Validate());
    plain.Invoke();
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(ManagedCalls, AnEleventhArgumentIsRefusedNotWrittenPastTheList)
{
    ManagedCall eleven(Method("Eleven"));
    for (int i = 1; i <= 11; ++i)
        eleven.arguments.AddValue(i);
    // The count stays at ten and the overflow is remembered apart from it, so a caller that looks
    // only at the count cannot tell that a value was refused.
    EXPECT_EQ(eleven.arguments.GetCount(), ManagedCallArguments::kMaxArguments);
    EXPECT_TRUE(eleven.arguments.HasOverflowed());
    EXPECT_TRUE(LogContains("A managed call takes at most 10 arguments; argument 11 was refused"));
    // The list cannot serve the method: neither call form reads past it.
    EXPECT_FALSE(eleven.Validate());
    CapturedLog().clear();
    EXPECT_EQ(eleven.Invoke(), nullptr);
    EXPECT_TRUE(LogContains("Failed to call function Eleven because it was given more than 10 arguments"));

    // Ten arguments still work, and adjusting a too-long list to a shorter method drops the refused one.
    ManagedCall ten(Method("Ten"));
    // Offers one value too many on purpose. Adjusting to the ten parameters clears the overflow
    // mark, and the kept values 1 to 10 add up to 55.
    for (int i = 1; i <= 11; ++i)
        ten.arguments.AddValue(i);
    ten.AdjustArgumentCount();
    EXPECT_FALSE(ten.arguments.HasOverflowed());
    EXPECT_EQ(UnboxInt(ten.InvokeValidated()), 55);
}

// The list is not cleared when made: what the runtime receives past the
// arguments must still be null, also after a longer list was cut short.
TEST(ManagedCallArgumentList, TheRuntimeSeesNullsPastTheArguments)
{
    ManagedCallArguments empty;
    for (int i = 0; i < ManagedCallArguments::kMaxArguments; ++i)
        EXPECT_EQ(empty.GetPointers()[i], nullptr);

    ManagedCallArguments cut;
    cut.AddValue(1);
    cut.AddValue(2);
    cut.AddValue(3);
    // Slots 1 and 2 held the values 2 and 3 before the cut, so they show whether stale pointers
    // reach the runtime.
    cut.LimitCount(1);
    void** pointers = cut.GetPointers();
    EXPECT_EQ(*static_cast<int32_t*>(pointers[0]), 1);
    for (int i = 1; i < ManagedCallArguments::kMaxArguments; ++i)
        EXPECT_EQ(pointers[i], nullptr);
}

TEST_F(ManagedCalls, ManagedExceptionsAreLoggedOrHandedBackAndTheEngineCarriesOn)
{
    ManagedCall thrower(Method("Thrower"));
    thrower.context = -8;
    std::string console;
    {
        // The capture lives only for this block, so just the output of the failing call is
        // collected, and Stop hands it over before the checks print anything.
        ConsoleCapture capture;
        EXPECT_EQ(thrower.InvokeValidated(), nullptr);
        console = capture.Stop();
    }
    ASSERT_NE(thrower.exception, nullptr);
    // Fatal on a wrong count, because the next lines index the first entry.
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].type, LogType_Exception);
    EXPECT_NE(CapturedLog()[0].text.find("InvalidOperationException: broken on purpose"), std::string::npos);
    EXPECT_NE(console.find("broken on purpose"), std::string::npos);
    // The stack is logged as the scripting manager rewrote the runtime's frames.
    EXPECT_NE(console.find("MonoTests.Invocations:Thrower()"), std::string::npos) << console;
    // The runtime writes a frame as "at Class.Method" and the log format as "Class:Method";
    // finding the first form would mean that the trace went out unconverted.
    EXPECT_EQ(console.find("at MonoTests.Invocations.Thrower"), std::string::npos) << console;

    // The engine goes on calling scripts.
    ManagedCall two(Method("Two"));
    two.arguments.AddValue(4);
    two.arguments.AddValue(2);
    EXPECT_EQ(UnboxInt(two.InvokeValidated()), 42);
    EXPECT_EQ(two.exception, nullptr);

    // With logging off the caller gets the exception and nothing is logged.
    CapturedLog().clear();
    ManagedCall quiet(Method("Thrower"));
    quiet.logExceptions = false;
    ScriptingObjectPtr exception = nullptr;
    EXPECT_EQ(quiet.InvokeWithException(&exception), nullptr);
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception, quiet.exception);
    EXPECT_STREQ(mono_class_get_name(mono_object_get_class(exception)), "InvalidOperationException");
    EXPECT_TRUE(CapturedLog().empty());

    ManagedCall yes(Method("Yes"));
    ManagedCall no(Method("No"));
    ManagedCall throwing(Method("ThrowingBool"));
    throwing.logExceptions = false;
    EXPECT_TRUE(yes.InvokeBool());
    EXPECT_FALSE(no.InvokeBool());
    // Reset so that a non-null value below can only come from the throwing call, whose boolean
    // result is false.
    exception = nullptr;
    EXPECT_FALSE(throwing.InvokeBool(&exception));
    EXPECT_NE(exception, nullptr);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(ManagedCalls, StaticCallsByName)
{
    void* noArguments[] = {nullptr};
    Scripting::InvokeStaticMethodOfClass(m_Class, "CountStatic", noArguments);
    EXPECT_EQ(Scripting::InvokeStaticMethodOfClass(m_Class, "Missing", nullptr), nullptr);
    EXPECT_TRUE(LogContains("Couldn't call method Missing in class Invocations because it wasn't found."));

    EXPECT_EQ(Scripting::InvokeStaticMethodByName("Nowhere", "Init", nullptr), nullptr);
    EXPECT_TRUE(LogContains("Couldn't call method Init because the class Nowhere or method couldn't be found."));

    ManagedCall byName("ScriptingTestScripts.dll", "MonoTests", "Invocations", "CountStatic");
    byName.InvokeValidated();
    int calls = 0;
    mono_field_static_get_value(mono_class_vtable(mono_domain_get(), m_Class),
                                mono_class_get_field_from_name(m_Class, "staticCalls"), &calls);
    // One call came through the class and one through the ManagedCall made from names. The static
    // count must start at zero for this test, since another test calls CountStatic too.
    EXPECT_EQ(calls, 2);

    // An exception of a static call is logged and handed back.
    CapturedLog().clear();
    ScriptingObjectPtr exception = nullptr;
    EXPECT_EQ(Scripting::InvokeStaticChecked(Method("Thrower").method, nullptr, &exception), nullptr);
    EXPECT_NE(exception, nullptr);
    EXPECT_TRUE(LogContains("broken on purpose"));

    // A thread the runtime does not know calls nothing.
    CapturedLog().clear();
    // The fixture's address is only a marker that is compared and not dereferenced. It shows that
    // the refused call leaves the exception variable unwritten, not even set to null.
    ScriptingObjectPtr untouched = reinterpret_cast<ScriptingObjectPtr>(this);
    MonoMethod* count = Method("CountStatic").method;
    // The new thread was never attached to the runtime. Joining at once keeps the captured
    // references valid and finishes the logging before the log is read.
    std::thread([&] { Scripting::InvokeStaticChecked(count, nullptr, &untouched); }).join();
    EXPECT_TRUE(LogContains("Thread is not attached to scripting runtime"));
    EXPECT_EQ(untouched, reinterpret_cast<ScriptingObjectPtr>(this));
    mono_field_static_get_value(mono_class_vtable(mono_domain_get(), m_Class),
                                mono_class_get_field_from_name(m_Class, "staticCalls"), &calls);
    EXPECT_EQ(calls, 2);
}
