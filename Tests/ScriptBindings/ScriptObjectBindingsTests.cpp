/*
 * Checks how scripts see engine objects through their managed wrappers, and what becomes of a
 * wrapper when its native object is destroyed. The fixture starts the object model and then a
 * script manager for each test, and clears away every remaining object at the end. Tests hand
 * wrappers to static methods of the ScriptObjects script class and compare the answers with the
 * native side, which is reached through the wrapper or the instance ID.
 */
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class ScriptObjectBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartObjectModel();
        m_Manager = StartScriptManager(m_Data, "BindingTestScripts.dll");
        // Stops the set-up here, because the next line already needs the manager.
        ASSERT_NE(m_Manager, nullptr);
        m_Image = m_Manager->GetAssemblyImage(2);
        ASSERT_NE(m_Image, nullptr);
        // Capturing starts last, so a test that expects an empty log is not upset by entries from
        // the start-up.
        StartLogCapture();
    }

    void TearDown() override
    {
        // The objects are gathered into a list first, so destroying them does not disturb the
        // search that finds them.
        dynamic_array<Object*> objects;
        Object::FindAllDerivedObjectPointers(ClassID(Object), &objects, false);
        for (Object* object : objects)
            if (object != m_Manager)
                DestroyOneObject(object);
        // The manager goes last: the script objects destroyed above depend on it.
        DestroyOneObject(m_Manager);
    }

    bool Bool(const char* method, MonoObject* a, MonoObject* b = nullptr)
    {
        void* arguments[] = {a, b};
        // A null b means a method with one argument, so null cannot be passed as the second one. A
        // null a is passed on, as the IsNull check needs.
        MonoObject* result = InvokeStatic(m_Image, "ScriptObjects", method, arguments, b ? 2 : 1);
        return result && *static_cast<uint8_t*>(mono_object_unbox(result)) != 0;
    }
    std::string String(const char* method, MonoObject* a)
    {
        void* arguments[] = {a};
        MonoObject* result = InvokeStatic(m_Image, "ScriptObjects", method, arguments, 1);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
    // Reads the field straight from the managed object, without running script code. The starting
    // value of -1 differs from the 3 the tests expect.
    int Level(MonoObject* settings)
    {
        int level = -1;
        mono_field_get_value(settings, mono_class_get_field_from_name(mono_object_get_class(settings), "level"),
                             &level);
        return level;
    }

    // As a member, the folder outlives TearDown, and so the manager that was started from it.
    MonoTestDataFolder m_Data{{ZARVO_ENGINE_ASSEMBLY, BINDING_TEST_SCRIPTS}};
    MonoImage* m_Image = nullptr;
    MonoManager* m_Manager = nullptr;
};
} // namespace

TEST_F(ScriptObjectBindings, DestroyedEngineObjectsReadAsNullInScripts)
{
    Component* component = static_cast<Component*>(
        Object::CreateByClassID(ClassID(Component), 0, kMemBaseObject, kCreateObjectDefault));
    MonoObject* wrapper = Scripting::ScriptingWrapperFor(component);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_FALSE(Bool("IsNull", wrapper));
    EXPECT_TRUE(Bool("IsTrue", wrapper));
    EXPECT_TRUE(Bool("Same", wrapper, wrapper));

    // A second wrapper made from the instance ID alone is the same object to scripts.
    MonoObject* byID = mono_object_new(mono_domain_get(), mono_object_get_class(wrapper));
    // mono_object_new runs no constructor, so the instance ID is all that ties this wrapper to the
    // component.
    Scripting::SetInstanceIDField(byID, component->GetInstanceID());
    EXPECT_TRUE(Bool("Same", wrapper, byID));

    DestroyOneObject(component);
    EXPECT_TRUE(Bool("IsNull", wrapper));
    EXPECT_FALSE(Bool("IsTrue", wrapper));
    // A plain reference comparison still finds an object, so the null answers above come from the
    // engine's own comparison.
    EXPECT_FALSE(Bool("ReferenceIsNull", wrapper)) << "the managed object itself lives on";
    EXPECT_TRUE(Bool("IsNull", byID));
    EXPECT_TRUE(Bool("IsNull", nullptr));
}

TEST_F(ScriptObjectBindings, ScriptableObjectsFromNewAndFromCreateInstance)
{
    MonoObject* created = InvokeStatic(m_Image, "ScriptObjects", "MadeWithCreateInstance");
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(CapturedLog().empty());
    EXPECT_EQ(Level(created), 3);
    Object* native = Scripting::GetEngineObject(created);
    ASSERT_NE(native, nullptr);
    // A ScriptableObject, too, has a MonoBehaviour as its native half.
    EXPECT_EQ(native->GetClassID(), ClassID(MonoBehaviour));
    EXPECT_FALSE(Bool("IsNull", created));

    // "new" still yields a working object, with a warning.
    MonoObject* fromNew = InvokeStatic(m_Image, "ScriptObjects", "MadeWithNew");
    ASSERT_NE(fromNew, nullptr);
    EXPECT_TRUE(LogContains("MonoTests.Settings must be instantiated using the ScriptableObject.CreateInstance method "
                            "instead of new Settings."));
    EXPECT_EQ(Level(fromNew), 3);
    ASSERT_NE(Scripting::GetEngineObject(fromNew), nullptr);
    EXPECT_FALSE(Bool("IsNull", fromNew));
    // "none" stands for no exception. The same call is repeated below, once the native half is
    // gone.
    EXPECT_EQ(String("SetDirty", fromNew), "none");

    // A call on a destroyed script object raises NullReferenceException into the script.
    DestroyOneObject(Scripting::GetEngineObject(fromNew));
    EXPECT_TRUE(Bool("IsNull", fromNew));
    EXPECT_EQ(String("SetDirty", fromNew), "NullReferenceException: ");

    // Emptied so that the search below finds only what the unknown name causes.
    CapturedLog().clear();
    void* argument[] = {Scripting::StringFromUTF8("Nothing")};
    EXPECT_EQ(InvokeStatic(m_Image, "ScriptObjects", "MadeByName", argument, 1), nullptr);
    EXPECT_TRUE(LogContains("Instance of Nothing couldn't be created because there is no script with that name."));
}
