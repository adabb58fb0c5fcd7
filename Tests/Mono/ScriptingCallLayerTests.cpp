/*
 * Exercises the native layer through which the engine calls managed code: checked calls and their
 * exceptions, string conversion, construction, arrays and object layout. The fixture loads the
 * test assembly first and starts the log capture after it, so the log holds only what a test
 * causes. Small helpers read managed fields back, which lets a test compare what native code did
 * with what the runtime sees. Where an exception slot is tested, it often starts as a non-null
 * marker, so that a slot set to null can be told from one left untouched.
 */
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
class ScriptingCallLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Image = LoadTestRuntime(m_Data, "MonoTestScripts.dll");
        ASSERT_NE(m_Image, nullptr);
        StartLogCapture();
    }

    // Allocates an object without running a constructor, which leaves that step to the code under
    // test.
    MonoObject* New(const char* className)
    {
        return mono_object_new(mono_domain_get(), TestClass(m_Image, className));
    }

    // Reads a static int field. The -1 it starts with differs from the counts expected in the
    // tests, so a read that stored nothing would be noticed.
    int StaticInt(const char* className, const char* fieldName)
    {
        MonoClass* klass = TestClass(m_Image, className);
        MonoClassField* field = mono_class_get_field_from_name(klass, fieldName);
        int value = -1;
        mono_field_static_get_value(mono_class_vtable(mono_domain_get(), klass), field, &value);
        return value;
    }

    // Looks the field up in the object's actual class and reads it, with -1 as the value before
    // the read.
    int IntField(MonoObject* object, const char* fieldName)
    {
        MonoClassField* field = mono_class_get_field_from_name(mono_object_get_class(object), fieldName);
        int value = -1;
        mono_field_get_value(object, field, &value);
        return value;
    }

    MonoTestDataFolder m_Data{{MONO_TEST_SCRIPTS}};
    MonoImage* m_Image = nullptr;
};

std::u16string Repeat(char16_t c, size_t count)
{
    return std::u16string(count, c);
}
} // namespace

TEST_F(ScriptingCallLayer, CallFromUnattachedThreadIsRefusedAndAttachedThreadRuns)
{
    MonoMethod* count = TestMethod(m_Image, "Calls", "Count", 0);
    MonoObject* sentinel = reinterpret_cast<MonoObject*>(this);
    MonoObject* exception = sentinel;
    MonoObject* result = sentinel;
    // This thread was never attached to the runtime. The call must return null, log the reason and
    // leave the method unrun, which the count of 0 below confirms.
    std::thread([&] { result = Scripting::RuntimeInvokeChecked(count, nullptr, nullptr, &exception); }).join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(exception, sentinel) << "the exception slot is left alone";
    EXPECT_TRUE(LogContains("Thread is not attached to scripting runtime"));
    EXPECT_EQ(UnboxInt(InvokeStatic(m_Image, "Calls", "GetCalls")), 0);

    std::thread([&] {
        // A thread must attach before it calls managed code and detach before it ends. Once
        // detached, it counts as unattached again at once.
        MonoThread* thread = mono_thread_attach(mono_get_root_domain());
        Scripting::RuntimeInvokeChecked(count, nullptr, nullptr, &exception);
        mono_thread_detach(thread);
        EXPECT_FALSE(Scripting::IsCurrentThreadAttached());
    }).join();
    // A call that succeeds clears the slot, so the marker is gone; the refused call above left it
    // in place.
    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(UnboxInt(InvokeStatic(m_Image, "Calls", "GetCalls")), 1);
}

TEST_F(ScriptingCallLayer, ExceptionsComeBackInTheSlotOrAreLogged)
{
    MonoMethod* thrower = TestMethod(m_Image, "Calls", "Throw", 0);
    MonoObject* exception = nullptr;
    EXPECT_EQ(Scripting::RuntimeInvokeChecked(thrower, nullptr, nullptr, &exception), nullptr);
    ASSERT_NE(exception, nullptr);
    EXPECT_STREQ(mono_class_get_name(mono_object_get_class(exception)), "InvalidOperationException");

    Scripting::LogException(exception, 0, "Prefix: ");
    EXPECT_TRUE(LogContains("Prefix: InvalidOperationException: thrown on purpose"));

    // Cleared so that the last entry below can only come from the next call.
    CapturedLog().clear();
    // With no slot to hand the exception to, the call logs it.
    Scripting::RuntimeInvokeChecked(thrower, nullptr, nullptr, nullptr);
    ASSERT_FALSE(CapturedLog().empty());
    EXPECT_EQ(CapturedLog().back().type, LogType_Exception);
    EXPECT_NE(CapturedLog().back().text.find("thrown on purpose"), std::string::npos);
}

TEST_F(ScriptingCallLayer, ManagedStringsAreNeverNull)
{
    // Three ways to be invalid: bytes that UTF-8 never uses, an encoded surrogate (U+D800), and a
    // lead byte with nothing after it. Each gives an empty managed string, not null, and no part
    // of the valid text before the fault survives.
    const char* invalid[] = {"ab\xff\xfe", "\xed\xa0\x80", "\xc3"};
    for (const char* text : invalid)
    {
        MonoString* string = Scripting::StringFromUTF8(text);
        ASSERT_NE(string, nullptr) << text;
        EXPECT_EQ(Scripting::GetStringLength(string), 0);
        string = Scripting::StringFromUTF8Length(text, strlen(text));
        ASSERT_NE(string, nullptr);
        EXPECT_EQ(Scripting::GetStringLength(string), 0);
    }
    MonoString* null = Scripting::StringFromUTF8(nullptr);
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(Scripting::GetStringLength(null), 0);

    // Valid text round-trips, whether converted locally (short ASCII) or by the runtime.
    const EngineString texts[] = {
        "", "plain", EngineString(256, 'a'), EngineString(257, 'b'), "caf\xc3\xa9", "\xf0\x9f\x98\x80 emoji",
        EngineString("with\0nul", 8),
    };
    // The last text has 8 characters with a NUL at index 4. It comes back whole only if both
    // directions go by the length and not by a terminator.
    for (const EngineString& text : texts)
    {
        MonoString* string = Scripting::StringFromEngineString(text);
        ASSERT_NE(string, nullptr);
        EXPECT_EQ(Scripting::StringToEngineString(string), text);
    }
    EXPECT_EQ(Scripting::StringToEngineString(nullptr), "");

    MonoString* wide = Scripting::StringFromUTF16(u"\u00e9t\u00e9");
    // Three UTF-16 units become five bytes, as each accented letter takes two bytes in UTF-8.
    EXPECT_EQ(Scripting::StringToEngineString(wide), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(Scripting::GetStringLength(wide), 3);
    EXPECT_EQ(Scripting::GetStringChars(wide)[1], u't');
}

TEST_F(ScriptingCallLayer, AsciiUnitsAreCopiedUntilTheFirstWideOne)
{
    // Zeroed, so the comparison below finds the end of the text whether or not the copy writes a
    // terminator.
    char buffer[8] = {};
    EXPECT_TRUE(CopyAsciiUTF16(buffer, u"abc", 3));
    EXPECT_STREQ(buffer, "abc");
    // U+0080 is the first value outside ASCII, and 0x7F, tested next, the last one inside it.
    EXPECT_FALSE(CopyAsciiUTF16(buffer, u"xy\u0080z", 4));
    EXPECT_TRUE(IsAsciiUTF16(Repeat(u'\x7f', 5).data(), 5));
    EXPECT_FALSE(IsAsciiUTF16(u"a\u00ff", 2));
}

TEST_F(ScriptingCallLayer, DefaultConstructorOfTheObjectsOwnClassOnly)
{
    MonoObject* withDefault = New("WithDefaultConstructor");
    MonoObject* exception = reinterpret_cast<MonoObject*>(this);
    // The constructor has not run yet, since New only allocates. The slot's marker must be
    // replaced by null on success.
    Scripting::InvokeDefaultConstructor(withDefault, &exception);
    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(IntField(withDefault, "value"), 7);
    EXPECT_EQ(StaticInt("WithDefaultConstructor", "runs"), 1);

    exception = reinterpret_cast<MonoObject*>(this);
    // A class without a parameterless constructor is no error: nothing is run and the slot is
    // still cleared.
    Scripting::InvokeDefaultConstructor(New("OnlyParameterConstructor"), &exception);
    EXPECT_EQ(exception, nullptr);
    // The base class has a default constructor, but it is not run in place of the missing one; the
    // base's run count stays 0 below.
    Scripting::RunDefaultConstructor(New("DerivedWithoutDefaultConstructor"));
    Scripting::RunDefaultConstructor(nullptr);
    EXPECT_EQ(StaticInt("OnlyParameterConstructor", "runs"), 0);
    EXPECT_EQ(StaticInt("BaseWithDefaultConstructor", "runs"), 0);
    EXPECT_TRUE(CapturedLog().empty());

    MonoObject* throwing = New("ThrowingConstructor");
    // This variant has no exception slot, so the failure goes to the log.
    Scripting::RunDefaultConstructor(throwing);
    EXPECT_TRUE(LogContains("constructor failed"));
    // Field initialisers ran before the throw; the object is kept as it is.
    EXPECT_EQ(IntField(throwing, "value"), 3);
}

TEST_F(ScriptingCallLayer, ArraysTypesAndBoxedValues)
{
    MonoClass* intClass = mono_get_int32_class();
    MonoArray* grid = Scripting::NewArray2D(3, 4, intClass);
    MonoArray* cube = Scripting::NewArray3D(2, 3, 5, intClass);
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(cube, nullptr);
    // Managed references are passed as they are, while value types such as the int below are
    // passed by address.
    void* gridArgument[] = {grid};
    EXPECT_EQ(UnboxInt(InvokeStatic(m_Image, "Arrays", "Rank", gridArgument, 1)), 2);
    int dimension = 1;
    void* dimensionArguments[] = {grid, &dimension};
    // Dimensions count from 0, so index 1 of the 3 by 4 array has length 4.
    EXPECT_EQ(UnboxInt(InvokeStatic(m_Image, "Arrays", "Dimension", dimensionArguments, 2)), 4);
    // The length covers all dimensions: 3 * 4 = 12 here and 2 * 3 * 5 = 30 for the cube.
    EXPECT_EQ(Scripting::GetArrayLength(grid), 12u);
    EXPECT_EQ(Scripting::GetArrayLength(cube), 30u);
    EXPECT_EQ(Scripting::GetArrayLength(nullptr), 0u);

    int count = 7;
    void* countArgument[] = {&count};
    MonoArray* made = reinterpret_cast<MonoArray*>(InvokeStatic(m_Image, "Arrays", "Make", countArgument, 1));
    EXPECT_EQ(Scripting::GetArrayLengthNotNull(made), 7u);
    EXPECT_EQ(Scripting::GetArrayElementAddress(made, sizeof(int), 2),
              mono_array_addr_with_size(made, sizeof(int), 2));

    MonoObject* type = Scripting::GetTypeObject(TestClass(m_Image, "Arrays"));
    ASSERT_NE(type, nullptr);
    // The object's class may be the runtime's own subclass of System.Type, so this tests for a
    // subclass and not for the same class.
    EXPECT_TRUE(mono_class_is_subclass_of(mono_object_get_class(type),
                                          mono_class_from_name(mono_get_corlib(), "System", "Type"), 0));
    EXPECT_EQ(Scripting::GetTypeObject(nullptr), nullptr);

    MonoClassField* field = mono_class_get_field_from_name(TestClass(m_Image, "WithDefaultConstructor"), "value");
    EXPECT_EQ(Scripting::ClassOfField(field), intClass);
    EXPECT_EQ(Scripting::ClassOfType(mono_class_get_type(TestClass(m_Image, "Arrays"))), TestClass(m_Image, "Arrays"));
    EXPECT_TRUE(Scripting::IsPublicFieldFlags(mono_field_get_flags(field)));
    EXPECT_FALSE(Scripting::IsPublicFieldFlags(0x0001));

    EXPECT_TRUE(Scripting::IsBoxedTrue(InvokeStatic(m_Image, "Arrays", "BoxedTrue")));
    EXPECT_FALSE(Scripting::IsBoxedTrue(InvokeStatic(m_Image, "Arrays", "BoxedFalse")));
    // A boxed value of another type is not taken for a boxed true.
    EXPECT_FALSE(Scripting::IsBoxedTrue(InvokeStatic(m_Image, "Arrays", "BoxedInt")));
    EXPECT_FALSE(Scripting::IsBoxedTrue(nullptr));
}

TEST_F(ScriptingCallLayer, ManagedObjectLayoutMatchesTheRuntime)
{
    MonoClass* wrapperClass = TestClass(m_Image, "Wrapper");
    // Native code reads and writes these fields at fixed offsets. If a field of the wrapper moves,
    // the constants must move with it, or other memory is touched.
    EXPECT_EQ(mono_field_get_offset(mono_class_get_field_from_name(wrapperClass, "m_InstanceID")),
              ManagedLayout::kWrapperInstanceIDOffset);
    EXPECT_EQ(mono_field_get_offset(mono_class_get_field_from_name(wrapperClass, "m_CachedPtr")),
              ManagedLayout::kWrapperCachedPtrOffset);

    MonoObject* wrapper = mono_object_new(mono_domain_get(), wrapperClass);
    Scripting::SetCachedPtr(wrapper, reinterpret_cast<void*>(0x12345678));
    MonoObject* exception = nullptr;
    // Written natively and read back by managed code, so both sides must agree on where the field
    // lies.
    MonoObject* read = mono_runtime_invoke(mono_class_get_method_from_name(wrapperClass, "CachedPtr", 0), wrapper,
                                           nullptr, &exception);
    EXPECT_EQ(*static_cast<int64_t*>(mono_object_unbox(read)), 0x12345678);

    char16_t letter = u'q';
    int length = 300;
    void* repeatArguments[] = {&letter, &length};
    MonoString* repeated =
        reinterpret_cast<MonoString*>(InvokeStatic(m_Image, "Strings", "Repeat", repeatArguments, 2));
    EXPECT_EQ(Scripting::GetStringLength(repeated), 300);
    // Index 299 is the last of the 300 characters, so the whole text is reachable through the
    // returned pointer.
    EXPECT_EQ(Scripting::GetStringChars(repeated)[299], u'q');
    EXPECT_EQ(Scripting::StringToEngineString(repeated), EngineString(300, 'q'));
}
