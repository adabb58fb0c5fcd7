// The engine assembly as the scripting manager and the native side use it: every
// class and method the engine looks up by name is there, value types have the
// engine's layout, and stack traces come out in the log's format.

#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Tests/Mono/Manager/ScriptingManagerFixture.h"

#include <cstddef>
#include <string>
#include <vector>

namespace
{
// Starts the runtime with the real engine assembly and the test scripts for each test. The reload
// in SetUp performs the lookups by name, so the log it leaves behind is itself test data.
class EngineAssemblyTest : public ScriptingManagerTest
{
protected:
    void SetUp() override
    {
        ScriptingManagerTest::SetUp();
        StartRuntime({ZARVO_ENGINE_ASSEMBLY, SCRIPTING_TEST_SCRIPTS});
        // The position in this list is the assembly's index; the empty second name keeps the test
        // scripts at index 2.
        MakeManager({"ZarvoEngine.dll", "", "ScriptingTestScripts.dll"});
        // Keeps what the reload prints off the test's console until SetUp returns.
        ConsoleCapture capture;
        m_Manager->ReloadAssembly();
    }

    // A missing class is reported without ending the test, since a function that returns a value
    // cannot use the fatal assertions. Callers must check for null before they go on.
    MonoClass* EngineClass(const char* name)
    {
        MonoClass* klass = m_Manager->GetMonoClass(name, "ZarvoEngine", "ZarvoEngine.dll");
        EXPECT_NE(klass, nullptr) << name;
        return klass;
    }

    // Runs a static method of the test scripts. No argument array is handed over, so it suits only
    // methods without parameters. A managed exception is stored through the last parameter and the
    // result is then null; callers start that variable at null so that they can tell the cases
    // apart.
    MonoObject* InvokeTestStatic(const char* className, const char* methodName, int parameterCount,
                                 MonoObject** exception)
    {
        MonoClass* klass = m_Manager->GetMonoClass(className, "MonoTests", "ScriptingTestScripts.dll");
        EXPECT_NE(klass, nullptr) << className;
        MonoMethod* method = klass ? mono_class_get_method_from_name(klass, methodName, parameterCount) : nullptr;
        EXPECT_NE(method, nullptr) << methodName;
        if (!method)
            return nullptr;
        return mono_runtime_invoke(method, nullptr, nullptr, exception);
    }
};

// The offset counts from the start of the unboxed value, without the object header that the
// runtime's own offsets include.
struct FieldAt
{
    const char* name;
    size_t offset;
};

// The size is that of the bare value, as it lies in an array. The list of fields may be partial:
// Vector4 checks only x and w, and the size guards the rest.
struct ValueLayout
{
    const char* className;
    size_t size;
    std::vector<FieldAt> fields;
};
} // namespace

TEST_F(EngineAssemblyTest, EveryClassAndMethodTheEngineLooksUpIsFound)
{
    std::vector<std::string> missing;
    for (const CapturedLogEntry& entry : CapturedLog())
    {
        if (entry.type != LogType_Error)
            continue;
        // The lookups report a failure in one of two wordings. Other errors are passed over, so a
        // change of these texts would make the test pass without checking anything.
        const bool lookupError = entry.text.find("Unable to find") != std::string::npos ||
                                 entry.text.find("couldn't be found") != std::string::npos;
        if (lookupError)
            missing.push_back(entry.text);
    }
    // The message is evaluated only when the expectation fails, so front() is not reached while
    // the list is empty.
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first: " << missing.front();

    const CommonScriptingClasses& common = m_Manager->GetCommonClasses();
    EXPECT_NE(common.serializePrivateVariables, nullptr);
    EXPECT_NE(common.hideInInspector, nullptr);
    // Fatal, because the next line reads the namespace from this class.
    ASSERT_NE(common.formerlySerializedAsAttribute, nullptr);
    EXPECT_STREQ(mono_class_get_namespace(common.formerlySerializedAsAttribute), "ZarvoEngine.Serialization");
    EXPECT_TRUE(common.onBeforeSerialize);
    EXPECT_TRUE(common.onAfterDeserialize);
    EXPECT_TRUE(common.displayRecreateDisplayList);
    EXPECT_TRUE(common.fontInvokeTextureRebuilt);
    EXPECT_TRUE(common.setProjectFolder);
    // Value types that the engine copies into arrays must be value types.
    for (ScriptingClassPtr klass : {common.vector2, common.keyframe, common.uiVertex, common.cacheIndex})
        EXPECT_TRUE(klass && mono_class_is_valuetype(klass));
}

TEST_F(EngineAssemblyTest, ValueTypesHaveTheEngineLayout)
{
    // Records with managed references change with the pointer size. With 8-byte pointers
    // SkeletonBone has position at 8, rotation at 20, scale at 36 and a total of 56 bytes.
    const size_t p = sizeof(void*);
    // Each row pairs managed field names with native offsets, and the names may differ, as m_XMin
    // and x do. Where numbers stand in for a native type they are sums of the parts: UIVertex is
    // 12 + 12 + 4 + 8 + 8 + 16 = 60. A matrix element lies at column * 4 + row floats, so m23 is
    // float 14, at byte 56.
    const ValueLayout layouts[] = {
        {"Vector2", sizeof(Vector2f), {{"x", offsetof(Vector2f, x)}, {"y", offsetof(Vector2f, y)}}},
        {"Vector3", sizeof(Vector3f), {{"x", offsetof(Vector3f, x)}, {"y", offsetof(Vector3f, y)}, {"z", offsetof(Vector3f, z)}}},
        {"Vector4", sizeof(Vector4f), {{"x", offsetof(Vector4f, x)}, {"w", offsetof(Vector4f, w)}}},
        {"Quaternion", sizeof(Quaternionf),
         {{"x", offsetof(Quaternionf, x)}, {"z", offsetof(Quaternionf, z)}, {"w", offsetof(Quaternionf, w)}}},
        // Column-major: the element in row 1, column 0 follows the one in row 0, column 0.
        {"Matrix4x4", sizeof(Matrix4x4f),
         {{"m00", 0}, {"m10", sizeof(float)}, {"m01", 4 * sizeof(float)}, {"m23", 14 * sizeof(float)}, {"m33", 15 * sizeof(float)}}},
        {"Color", sizeof(ColorRGBAf), {{"r", offsetof(ColorRGBAf, r)}, {"b", offsetof(ColorRGBAf, b)}, {"a", offsetof(ColorRGBAf, a)}}},
        {"Color32", sizeof(ColorRGBA32), {{"r", offsetof(ColorRGBA32, r)}, {"g", offsetof(ColorRGBA32, g)}, {"a", offsetof(ColorRGBA32, a)}}},
        {"Rect", sizeof(Rectf),
         {{"m_XMin", offsetof(Rectf, x)}, {"m_YMin", offsetof(Rectf, y)}, {"m_Width", offsetof(Rectf, width)},
          {"m_Height", offsetof(Rectf, height)}}},
        {"Bounds", sizeof(AABB), {{"m_Center", offsetof(AABB, m_Center)}, {"m_Extents", offsetof(AABB, m_Extent)}}},
        {"Keyframe", sizeof(KeyframeTpl<float>),
         {{"m_Time", offsetof(KeyframeTpl<float>, time)}, {"m_Value", offsetof(KeyframeTpl<float>, value)},
          {"m_InTangent", offsetof(KeyframeTpl<float>, inSlope)}, {"m_OutTangent", offsetof(KeyframeTpl<float>, outSlope)}}},
        {"Resolution", sizeof(ScreenManagerInterface::Resolution),
         {{"m_Width", offsetof(ScreenManagerInterface::Resolution, width)},
          {"m_Height", offsetof(ScreenManagerInterface::Resolution, height)},
          {"m_RefreshRate", offsetof(ScreenManagerInterface::Resolution, refreshRate)}}},
        // Records whose native side is not built yet: the sizes and orders the bindings copy.
        {"LayerMask", 4, {{"m_Mask", 0}}},
        {"BoneWeight", 32, {{"m_Weight0", 0}, {"m_Weight3", 12}, {"m_BoneIndex0", 16}, {"m_BoneIndex3", 28}}},
        {"Particle", 60, {{"m_Position", 0}, {"m_Velocity", 12}, {"m_Size", 24}, {"m_StartEnergy", 40}, {"m_Color", 44}}},
        {"CharacterInfo", 52, {{"index", 0}, {"uv", 4}, {"vert", 20}, {"width", 36}, {"size", 40}, {"style", 44}, {"flipped", 48}}},
        {"UIVertex", 60, {{"position", 0}, {"normal", 12}, {"color", 24}, {"uv0", 28}, {"uv1", 36}, {"tangent", 44}}},
        {"UICharInfo", 12, {{"cursorPos", 0}, {"charWidth", 8}}},
        {"UILineInfo", 8, {{"startCharIdx", 0}, {"height", 4}}},
        {"GradientColorKey", 20, {{"color", 0}, {"time", 16}}},
        {"GradientAlphaKey", 8, {{"alpha", 0}, {"time", 4}}},
        {"AnimatorStateInfo", 24, {{"m_Name", 0}, {"m_Path", 4}, {"m_NormalizedTime", 8}, {"m_Length", 12}, {"m_Tag", 16}, {"m_Loop", 20}}},
        {"AnimatorTransitionInfo", 12, {{"m_Name", 0}, {"m_UserName", 4}, {"m_NormalizedTime", 8}}},
        {"AnimationInfo", 8, {{"m_ClipInstanceID", 0}, {"m_Weight", 4}}},
        // Records with managed strings: pointer-sized references, then the values.
        {"WebCamDevice", 2 * p, {{"m_Name", 0}, {"m_Flags", p}}},
        {"SkeletonBone", p + 48, {{"name", 0}, {"position", p}, {"rotation", p + 12}, {"scale", p + 28}, {"transformModified", p + 40}}},
        {"HumanBone", 2 * p + 48, {{"m_BoneName", 0}, {"m_HumanName", p}, {"limit", 2 * p}}},
        // Collision messages fill these in place.
        {"ContactPoint", ManagedLayout::kContactPointSize,
         {{"m_Point", ManagedLayout::kContactPointPointOffset}, {"m_Normal", ManagedLayout::kContactPointNormalOffset},
          {"m_ThisCollider", ManagedLayout::kContactPointThisColliderOffset},
          {"m_OtherCollider", ManagedLayout::kContactPointOtherColliderOffset}}},
    };
    for (const ValueLayout& layout : layouts)
    {
        // Adds the class name to every failure in this round, since the size check does not name
        // it.
        SCOPED_TRACE(layout.className);
        MonoClass* klass = EngineClass(layout.className);
        ASSERT_NE(klass, nullptr);
        ASSERT_TRUE(mono_class_is_valuetype(klass));
        // The runtime reports the size of the boxed object. With a 16-byte header a Vector3 has 28
        // bytes, and taking off the header leaves the 12 that the native struct occupies.
        EXPECT_EQ(mono_class_instance_size(klass) - ManagedLayout::kBoxedValueOffset, layout.size);
        for (const FieldAt& field : layout.fields)
        {
            // A renamed managed field shows up here as null and must stop the test, because the
            // offset query needs a real field.
            MonoClassField* managed = mono_class_get_field_from_name(klass, field.name);
            ASSERT_NE(managed, nullptr) << field.name;
            EXPECT_EQ(mono_field_get_offset(managed) - ManagedLayout::kBoxedValueOffset, field.offset) << field.name;
        }
    }

    // The collision a collision message brings, filled in place.
    MonoClass* collision = EngineClass("Collision");
    ASSERT_NE(collision, nullptr);
    // Collision is used as an object and not copied as a value, so these offsets count from the
    // object's start and no header is subtracted, unlike in the table above.
    const std::pair<const char*, size_t> collisionFields[] = {
        {"m_RelativeVelocity", ManagedLayout::kCollisionRelativeVelocityOffset},
        {"m_Rigidbody", ManagedLayout::kCollisionRigidbodyOffset},
        {"m_Collider", ManagedLayout::kCollisionColliderOffset},
        {"m_Contacts", ManagedLayout::kCollisionContactsOffset}};
    for (const auto& [name, offset] : collisionFields)
        EXPECT_EQ(mono_field_get_offset(mono_class_get_field_from_name(collision, name)), offset) << name;

    // Wrappers of native records keep the record pointer in their first field.
    for (const char* name : {"RectOffset", "GUIStyle", "Event", "TextGenerator", "AnimationCurve", "Gradient", "AnimationEvent"})
    {
        SCOPED_TRACE(name);
        MonoClass* klass = EngineClass(name);
        ASSERT_NE(klass, nullptr);
        MonoClassField* pointer = mono_class_get_field_from_name(klass, "m_Ptr");
        ASSERT_NE(pointer, nullptr);
        // This offset also includes the object header. A field declared ahead of m_Ptr would move
        // it, and native code that reads the pointer at the fixed offset would get something else.
        EXPECT_EQ(mono_field_get_offset(pointer), ManagedLayout::kFirstFieldOffset);
    }
}

TEST_F(EngineAssemblyTest, StackTracesOfExceptionsAreInTheLogFormat)
{
    MonoObject* exception = nullptr;
    InvokeTestStatic("StackTraceScripts", "ThrowWrapped", 0, &exception);
    ASSERT_NE(exception, nullptr);

    const CommonScriptingClasses& common = m_Manager->GetCommonClasses();
    ASSERT_TRUE(common.extractStringFromExceptionInternal);
    MonoString* message = nullptr;
    MonoString* stackTrace = nullptr;
    // Reference arguments are passed as the object pointer itself, while the two strings are
    // output parameters and so are passed as addresses of the variables that receive them.
    void* arguments[] = {exception, &message, &stackTrace};
    MonoObject* thrown = nullptr;
    // The exception being described is an argument; one raised by the extraction itself goes to
    // thrown. That must be null before the two strings mean anything.
    mono_runtime_invoke(common.extractStringFromExceptionInternal.method, nullptr, arguments, &thrown);
    ASSERT_EQ(thrown, nullptr);
    // The cause first, then each exception that wrapped it.
    EXPECT_EQ(Scripting::StringToEngineString(message), "ArgumentException: bad value x3");
    // Inner threw, called by Outer, called by ThrowWrapped, which caught the exception and threw
    // the wrapper. That is why ThrowWrapped appears on both sides of the rethrow line. Types come
    // without their namespace, and the nested class is joined with a dot.
    EXPECT_EQ(Scripting::StringToEngineString(stackTrace),
              "MonoTests.StackTraceScripts.Nested:Inner(String, Int32)\n"
              "MonoTests.StackTraceScripts:Outer(Int32)\n"
              "MonoTests.StackTraceScripts:ThrowWrapped()\n"
              "Rethrow as InvalidOperationException: wrapped\n"
              "MonoTests.StackTraceScripts:ThrowWrapped()\n");

    // A null exception is refused with an exception of its own, which the log reports.
    void* nullArguments[] = {nullptr, &message, &stackTrace};
    // Only the exception is null; the output addresses stay valid, so the refusal can be caused by
    // nothing else. thrown was still null from the call before.
    mono_runtime_invoke(common.extractStringFromExceptionInternal.method, nullptr, nullArguments, &thrown);
    ASSERT_NE(thrown, nullptr);
    EXPECT_STREQ(mono_class_get_name(mono_object_get_class(thrown)), "ArgumentException");
}

TEST_F(EngineAssemblyTest, ExtractedStackTracesStartAtTheCaller)
{
    MonoObject* exception = nullptr;
    MonoObject* trace = InvokeTestStatic("StackTraceScripts", "Trace", 0, &exception);
    ASSERT_EQ(exception, nullptr);
    const EngineString text = Scripting::StringToEngineString(reinterpret_cast<MonoString*>(trace));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The frames of the extraction itself must be gone from the top; what follows the first line
    // is left open.
    EXPECT_EQ(text.rfind("MonoTests.StackTraceScripts:Trace()\n", 0), 0u) << text;
}

TEST_F(EngineAssemblyTest, RuntimeTracesArePostprocessedIntoTheLogFormat)
{
    // The reload told the managed side the project folder: the current (data) folder.
    const std::string project = GetCurrentFolder().c_str();
    // Six lines go in and four come out. The native wrapper and the trace utility's own line are
    // dropped. Hit loses its parameter names and namespaces, Update has the project folder cut
    // from its path, and Start loses its unknown file. The last line already has the log format
    // and must pass through unchanged.
    const EngineString raw = EngineString(
        "  at (wrapper managed-to-native) ZarvoEngine.Debug:Internal_Log (int,string,ZarvoEngine.Object)\n"
        "  at Game.Player.Hit (System.Int32 amount, ZarvoEngine.Vector3 at) [0x00012] in /src/Game/Player.cs:34 \n"
        "  at Game.Player.Update () [0x00000] in ") + project.c_str() + "/Engine/Helper.cs:7 \n"
        "  at Game.Player.Start () [0x00000] in <filename unknown>:0 \n"
        "ZarvoEngine.StackTraceUtility:ExtractStackTrace()\n"
        "Game.Already:Formatted(Int32) (at /src/Game/Already.cs:3)\n";
    EngineString processed;
    // Fatal, because the text is worth comparing only if the conversion reports success.
    ASSERT_TRUE(m_Manager->PostprocessStackTrace(raw, processed));
    EXPECT_EQ(processed, "Game.Player:Hit(Int32, Vector3) (at /src/Game/Player.cs:34)\n"
                         "Game.Player:Update() (at Engine/Helper.cs:7)\n"
                         "Game.Player:Start()\n"
                         "Game.Already:Formatted(Int32) (at /src/Game/Already.cs:3)\n");
}

// The data folder's runtime finds the native half of the class libraries (number formatting needs it).
TEST_F(EngineAssemblyTest, ClassLibrariesReachTheirNativeHelpers)
{
    MonoObject* exception = nullptr;
    MonoObject* text = InvokeTestStatic("ClassLibraryScripts", "FormatNumbers", 0, &exception);
    // The class name in the message is read only on failure, when there is an exception to ask; on
    // success the pointer is null.
    ASSERT_EQ(exception, nullptr) << mono_class_get_name(mono_object_get_class(exception));
    // A comma groups the thousands and a point marks the decimals, so output in another culture's
    // number format would fail as well.
    EXPECT_EQ(Scripting::StringToEngineString(reinterpret_cast<MonoString*>(text)), "1.5 2,000.25 3.142 0.25");
}
