/*
 * Tests the helpers that tie engine objects to managed ones: class lookup, raised exceptions,
 * wrappers, thread attachment, arrays, strings and the creation of scriptable objects. The fixture
 * starts the object model, then the script manager, then registers native functions that the test
 * scripts call, and only then captures the log. Many tests make a round trip: native code invokes
 * a managed method, which calls back into one of those functions and returns a text to compare.
 * Teardown destroys the remaining engine objects before the manager, because their wrappers'
 * handles need the runtime.
 */
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptObjectCreation.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingThreadAttachment.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Creates an engine object with an instance ID chosen by the engine. The class ID comes from T
// itself, which is what makes the static_cast valid.
template <class T>
T* NewTestObject(MemoryLabel label = kMemBaseObject)
{
    return static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, label, kCreateObjectDefault));
}

// A message longer than the raisers' buffer; static, as a raising frame is never unwound.
char s_LongMessage[6000];

// Called by managed code as MonoTests.Raising::Raise; which picks the helper to raise with, and
// the numbers match the case table of the test further down. A raising helper does not return and
// the frame is not unwound, so no local with a destructor belongs in this function.
int32_t RaiseForTest(int32_t which)
{
    switch (which)
    {
    case 0:
        // A true condition raises nothing, so the 7 reaches the script as an ordinary result.
        Scripting::RaiseNullIfFalse(true);
        return 7;
    case 1:
        Scripting::RaiseNullIfFalse(false);
        return -1;
    case 2:
        // From here on the cases need no return or break: each raise leaves the function for good.
        Scripting::RaiseNullExceptionObject(nullptr);
    case 3:
        Scripting::RaiseNullException("%s was destroyed", "Cube");
    case 4:
        Scripting::RaiseArgumentException("bad %d", 3);
    case 5:
        Scripting::RaiseOutOfRangeException("Index %d", 9);
    case 6:
        Scripting::RaiseSecurityException("no %s", "access");
    case 7:
        Scripting::RaiseZarvoException("Tag: %s is not defined!", "Enemy");
    case 8:
        Scripting::RaiseManagedException("System", "InvalidOperationException", "state %d", 1);
    case 9:
        // This class does not exist. The script gets a plain Exception with the same message, and
        // the failed lookup is logged.
        Scripting::RaiseManagedException("System", "NoSuchException", "lost");
    case 10:
        Scripting::RaiseArgumentException("%s", s_LongMessage);
    default:
        return -1;
    }
}

// Stands for an internal call with a self argument. The helper raises for a null or destroyed
// object, so the name is read only from a live one.
int32_t NameLengthForTest(ScriptingObjectPtr self)
{
    return static_cast<int32_t>(strlen(Scripting::GetEngineObjectOrRaise(self)->GetName()));
}

// Writes down how a string argument arrives: null or set, its length, and its text in brackets.
// The temporary from ToUTF8 lives until snprintf has returned, so its pointer stays valid for the
// call.
ScriptingStringPtr DescribeForTest(ScriptingStringArg text)
{
    char described[128];
    snprintf(described, sizeof(described), "%s %d [%s]", text.IsNull() ? "null" : "set", text.Length(),
             text.ToUTF8().c_str());
    return Scripting::CreateString(described);
}

// Holds a running object model and script manager, with the test assembly's image in m_Image.
// Tests may empty the manager's slot, as m_Manager still keeps the pointer that TearDown needs.
class ScriptingHelpers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartObjectModel();
        m_Manager = StartScriptManager(m_Data, "ScriptingTestScripts.dll");
        ASSERT_NE(m_Manager, nullptr);
        m_Image = m_Manager->GetAssemblyImage(2);
        ASSERT_NE(m_Image, nullptr);
        // Internal calls must be registered before managed code first calls them, because the
        // runtime looks them up at that point.
        mono_add_internal_call("MonoTests.Raising::Raise", reinterpret_cast<const void*>(RaiseForTest));
        mono_add_internal_call("MonoTests.Raising::NameLength", reinterpret_cast<const void*>(NameLengthForTest));
        mono_add_internal_call("MonoTests.StringArgs::Describe", reinterpret_cast<const void*>(DescribeForTest));
        // The script bindings' call, which ScriptableObject's constructor makes.
        mono_add_internal_call("ZarvoEngine.ScriptableObject::Internal_CreateScriptableObject",
                               reinterpret_cast<const void*>(Scripting::CreateNativeForManagedScriptableObject));
        // Started last, so that several tests can expect an empty log without seeing messages from
        // the start-up.
        StartLogCapture();
    }

    void TearDown() override
    {
        // Objects go before the runtime, which their wrappers' handles belong to.
        dynamic_array<Object*> objects;
        // The pointers are gathered into a list of their own first, as destroying objects while
        // walking the engine's table would change it underneath the loop.
        Object::FindAllDerivedObjectPointers(ClassID(Object), &objects, false);
        for (Object* object : objects)
            if (object != m_Manager)
                DestroyOneObject(object);
        // Skipped in the loop and destroyed last, since it has to outlast the objects whose
        // handles belong to its runtime.
        DestroyOneObject(m_Manager);
    }

    // The scripting helpers without a scripting manager, as before the game's data is read.
    void LeaveManagerSlot() { SetManagerInSlot(kManagerSlotMonoManager, nullptr); }
    // Finds a class of the ZarvoEngine namespace in the engine's image; Test below does the same
    // for the test assembly.
    MonoClass* Engine(const char* name) { return mono_class_from_name(m_Manager->GetEngineImage(), "ZarvoEngine", name); }
    MonoClass* Test(const char* name) { return TestClass(m_Image, name); }
    // Turns the result of InvokeStatic into text. The result must be a managed string, because the
    // cast does not check it.
    std::string ToString(MonoObject* string)
    {
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(string)).c_str();
    }

    MonoTestDataFolder m_Data{{ZARVO_ENGINE_ASSEMBLY, SCRIPTING_TEST_SCRIPTS}};
    MonoImage* m_Image = nullptr;
    MonoManager* m_Manager = nullptr;
};
} // namespace

TEST_F(ScriptingHelpers, ManagedClassesMapToNativeClassIDs)
{
    // A managed class and the native class ID it should map to, or -1 if it has none.
    struct Case
    {
        MonoClass* klass;
        int classID;
    };
    const Case cases[] = {
        {Test("MyAsset"), ClassID(MonoBehaviour)},
        {Test("DerivedAsset"), ClassID(MonoBehaviour)},
        {Test("MyScript"), ClassID(MonoBehaviour)},
        {Engine("ScriptableObject"), ClassID(MonoBehaviour)},
        {Engine("MonoBehaviour"), ClassID(MonoBehaviour)},
        {Engine("Object"), ClassID(Object)},
        {Engine("Component"), ClassID(Component)},
        {Test("GameBehaviour"), ClassID(Behaviour)},
        // Not an engine object at all, though named like one.
        {Test("Transform"), -1},
        {mono_get_string_class(), -1},
        // A script named like a native non-script class is a script.
        {mono_class_from_name(m_Image, "MonoTests.Named", "Transform"), ClassID(MonoBehaviour)},
        // A non-script engine object named like a native class is taken as that class.
        {mono_class_from_name(m_Image, "MonoTests.Named", "Behaviour"), ClassID(Behaviour)},
        {nullptr, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scripting::GetClassIDFromScriptingClass(c.klass), c.classID)
            << (c.klass ? mono_class_get_name(c.klass) : "null");

    // Without the scripting manager no engine class is known.
    LeaveManagerSlot();
    // The manager object still exists; only its slot is empty. The lookup goes through the slot,
    // so even a class that mapped above is now unknown.
    EXPECT_EQ(Scripting::GetClassIDFromScriptingClass(Test("MyAsset")), -1);
}

TEST_F(ScriptingHelpers, RaisedExceptionsReachScriptsWithTheirTexts)
{
    // Leaves the last byte at zero, which gives a terminated string of 5999 characters.
    memset(s_LongMessage, 'x', sizeof(s_LongMessage) - 1);
    // A case number for RaiseForTest and the text the script makes of what it caught, either the
    // exception's class and message or "none" and the returned value.
    struct Case
    {
        int which;
        std::string caught;
    };
    // Cases 1 and 2 raise the same class but differ in text: the first shows "(null)", the second
    // an empty message. Case 10 is cut to one character less than the buffer size, which leaves
    // room for the terminator.
    const Case cases[] = {
        {0, "none: 7"},
        {1, "NullReferenceException: (null)"},
        {2, "NullReferenceException: "},
        {3, "NullReferenceException: Cube was destroyed"},
        {4, "ArgumentException: bad 3"},
        {5, "IndexOutOfRangeException: Index 9"},
        {6, "SecurityException: no access"},
        {7, "ZarvoException: Tag: Enemy is not defined!"},
        {8, "InvalidOperationException: state 1"},
        {9, "Exception: lost"},
        {10, "ArgumentException: " + std::string(Scripting::kExceptionMessageBufferSize - 1, 'x')},
    };
    for (const Case& c : cases)
    {
        // Copied into a variable that is not const, as the argument array takes its address as a
        // plain void pointer.
        int which = c.which;
        void* arguments[] = {&which};
        EXPECT_EQ(ToString(InvokeStatic(m_Image, "Raising", "Catch", arguments, 1)), c.caught) << c.which;
    }
    EXPECT_TRUE(LogContains("Unable to find the exception class System.NoSuchException"));
    // The engine goes on calling scripts after all of them.
    int which = 0;
    void* arguments[] = {&which};
    // The first case again, after ten raised exceptions, to show that ordinary calls still work.
    EXPECT_EQ(ToString(InvokeStatic(m_Image, "Raising", "Catch", arguments, 1)), "none: 7");
}

TEST_F(ScriptingHelpers, EngineObjectsAndWrappersFindEachOther)
{
    Component* component = NewTestObject<Component>();
    ASSERT_NE(component, nullptr);
    // The first request makes the wrapper and connects both sides. The checks below follow each
    // link: the ID and native pointer in the wrapper, and the cached reference and handle in the
    // object. Later requests, by pointer or by ID, return the same wrapper.
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(component);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(mono_object_get_class(wrapper), Engine("Component"));
    EXPECT_EQ(Scripting::GetInstanceIDField(wrapper), component->GetInstanceID());
    EXPECT_EQ(Scripting::GetNativeObjectField(wrapper), component);
    EXPECT_EQ(component->GetCachedScriptingObject(), wrapper);
    EXPECT_EQ(Scripting::GetGCHandleTarget(component->GetScriptingGCHandle()), wrapper);
    EXPECT_EQ(Scripting::ScriptingWrapperFor(component), wrapper);
    EXPECT_EQ(Scripting::ScriptingWrapperForInstanceID(component->GetInstanceID()), wrapper);
    EXPECT_EQ(Scripting::GetEngineObject(wrapper), component);
    EXPECT_EQ(Scripting::GetEngineObject(wrapper, ClassID(Transform)), nullptr) << "a connected wrapper is class-checked too";

    // The wrapper stays where it is through collections, and C# sees the engine's fields.
    void* argument[] = {wrapper};
    InvokeStatic(m_Image, "Wrappers", "Hold", argument, 1);
    // A full collection must neither free nor move the wrapper, since the engine keeps its address
    // as a raw pointer.
    mono_gc_collect(mono_gc_max_generation());
    EXPECT_EQ(component->GetCachedScriptingObject(), wrapper);
    EXPECT_EQ(UnboxInt(InvokeStatic(m_Image, "Wrappers", "InstanceID", argument, 1)), component->GetInstanceID());

    // An internal call's self: the object, or NullReferenceException once it is destroyed.
    // A component without a game object is named after its class ("Component").
    EXPECT_EQ(ToString(InvokeStatic(m_Image, "Raising", "CatchSelf", argument, 1)), "none: 9");
    // Saved now because component must not be read after it is destroyed.
    const InstanceID id = component->GetInstanceID();
    DestroyOneObject(component);
    // Destruction clears the wrapper's native pointer but leaves its ID. The lookup by that ID
    // then finds nothing, so the wrapper counts as destroyed.
    EXPECT_EQ(Scripting::GetNativeObjectField(wrapper), nullptr);
    EXPECT_EQ(Scripting::GetInstanceIDField(wrapper), id);
    EXPECT_EQ(Scripting::GetEngineObject(wrapper), nullptr);
    EXPECT_TRUE(Scripting::IsNullOrDestroyed(wrapper));
    EXPECT_EQ(ToString(InvokeStatic(m_Image, "Raising", "CatchSelf", argument, 1)), "NullReferenceException: ");
    void* nullArgument[] = {nullptr};
    // A null self ends in the same exception as a destroyed one, so scripts need not tell them
    // apart.
    EXPECT_EQ(ToString(InvokeStatic(m_Image, "Raising", "CatchSelf", nullArgument, 1)), "NullReferenceException: ");
}

TEST_F(ScriptingHelpers, WrapperWithoutAddressReachesItsObjectByInstanceID)
{
    Component* component = NewTestObject<Component>();
    // Allocated without a constructor and never connected, so the ID set next is its only link to
    // the component.
    ScriptingObjectPtr loose = mono_object_new(mono_domain_get(), Engine("Component"));
    Scripting::SetInstanceIDField(loose, component->GetInstanceID());
    EXPECT_EQ(Scripting::GetEngineObject(loose), component);
    EXPECT_EQ(Scripting::GetEngineObject(loose, ClassID(Component)), component);
    // The object is found by its ID but is not a Transform, so the typed lookup gives null.
    EXPECT_EQ(Scripting::GetEngineObject(loose, ClassID(Transform)), nullptr) << "class-checked";
    EXPECT_FALSE(Scripting::IsNullOrDestroyed(loose));

    // A script component found only by its ID has lost its instance: null to scripts.
    MonoBehaviour* behaviour = NewTestObject<MonoBehaviour>();
    Scripting::SetInstanceIDField(loose, behaviour->GetInstanceID());
    // The native object still exists and the ID finds it, yet the result is true. For a plain
    // component in the same state, just above, it was false.
    EXPECT_TRUE(Scripting::IsNullOrDestroyed(loose));
    // ID 0 refers to no object.
    Scripting::SetInstanceIDField(loose, 0);
    EXPECT_EQ(Scripting::GetEngineObject(loose), nullptr);
    EXPECT_TRUE(Scripting::IsNullOrDestroyed(nullptr));
}

TEST_F(ScriptingHelpers, ScriptComponentsAreWrappedOnlyByTheirInstances)
{
    MonoBehaviour* behaviour = NewTestObject<MonoBehaviour>();
    // For other components a wrapper is made on request. A script component has to be given its
    // instance, so until then the answer is null and nothing is cached.
    EXPECT_EQ(Scripting::ScriptingWrapperFor(behaviour), nullptr);
    EXPECT_EQ(behaviour->GetCachedScriptingObject(), nullptr);

    ScriptingObjectPtr instance = mono_object_new(mono_domain_get(), Test("MyScript"));
    // Returns the wrapper that is connected after the call, which here is the one passed in.
    EXPECT_EQ(Scripting::BindNewScriptingWrapper(instance, behaviour), instance);
    EXPECT_EQ(Scripting::ScriptingWrapperFor(behaviour), instance);
    // A second managed object does not replace the connected one.
    ScriptingObjectPtr other = mono_object_new(mono_domain_get(), Test("MyScript"));
    // The component already has an instance, so that one is returned and the new object is left
    // alone; its ID field stays 0. Callers must go on with the returned object, not the one they
    // passed.
    EXPECT_EQ(Scripting::BindNewScriptingWrapper(other, behaviour), instance);
    EXPECT_EQ(Scripting::GetInstanceIDField(other), 0);

    EXPECT_EQ(Scripting::CastToBehaviour(behaviour->GetInstanceID()), behaviour);
    // The ID is valid but belongs to another class, so the cast gives null.
    EXPECT_EQ(Scripting::CastToGameObject(behaviour->GetInstanceID()), nullptr);
    EXPECT_EQ(Scripting::ScriptingWrapperFor(nullptr), nullptr);

    // Without a scripting manager no class is mapped.
    Component* component = NewTestObject<Component>();
    LeaveManagerSlot();
    // This component has no wrapper yet, so one would have to be created, and that needs a managed
    // class from the manager.
    EXPECT_EQ(Scripting::ScriptingWrapperFor(component), nullptr);
}

TEST_F(ScriptingHelpers, ThreadsRacingForAWrapperGetTheSameOne)
{
    Component* component = NewTestObject<Component>();
    // Starting gate: each thread counts itself in and spins until all three are there, so that
    // their requests overlap as far as possible.
    std::atomic<int> ready{0};
    ScriptingObjectPtr wrappers[3] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            // A thread has to be attached before it handles managed objects; the result 0 would
            // mean refusal.
            EXPECT_NE(Scripting::AttachCurrentThread(mono_get_root_domain()), 0u);
            ++ready;
            while (ready < 3)
                std::this_thread::yield();
            // Any of the three may be the one that makes the wrapper. Each stores its result in an
            // element of its own, so the array needs no lock.
            wrappers[i] = Scripting::ScriptingWrapperForInstanceIDDuringLoad(component->GetInstanceID(),
                                                                            Scripting::kThreadedSerializationFlag);
            EXPECT_TRUE(Scripting::DetachCurrentThread());
        });
    for (std::thread& thread : threads)
        thread.join();
    // Read after the joins, when the writes of all threads are visible.
    ASSERT_NE(wrappers[0], nullptr);
    EXPECT_EQ(wrappers[1], wrappers[0]);
    EXPECT_EQ(wrappers[2], wrappers[0]);
    EXPECT_EQ(component->GetCachedScriptingObject(), wrappers[0]);
}

TEST_F(ScriptingHelpers, AtMostFourThreadsAttachAndCountsAreKeptPerThread)
{
    std::atomic<int> attached{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> holders;
    // Sized in advance so that each thread writes its own element and the vector never grows while
    // they run.
    std::vector<uint32_t> ids(4);
    for (int i = 0; i < 4; ++i)
        holders.emplace_back([&, i] {
            ids[i] = Scripting::AttachCurrentThread(mono_get_root_domain());
            ++attached;
            // Holds the entry until the main thread says otherwise, so that all four are attached
            // at the same moment.
            while (!release)
                std::this_thread::yield();
            Scripting::DetachCurrentThread();
        });
    while (attached < 4)
        std::this_thread::yield();
    for (uint32_t id : ids)
        EXPECT_NE(id, 0u);

    // With the four entries taken, a fifth thread gets 0. It is then not attached and has nothing
    // to detach.
    std::thread([] {
        EXPECT_EQ(Scripting::AttachCurrentThread(mono_get_root_domain()), 0u);
        EXPECT_FALSE(Scripting::IsCurrentThreadAttached());
        EXPECT_FALSE(Scripting::DetachCurrentThread());
    }).join();
    // The joins below wait until the four entries are free again, which the second half of the
    // test needs.
    release = true;
    for (std::thread& thread : holders)
        thread.join();

    // A thread attached twice stays attached until its second detach, even when
    // an entry before its own has come free meanwhile.
    std::atomic<int> step{0};
    // The steps force one order: first attaches (1), second attaches (2), first detaches (3),
    // second attaches again. By then a free entry lies before the one that second already uses.
    std::thread first([&] {
        Scripting::AttachCurrentThread(mono_get_root_domain());
        step = 1;
        while (step < 2)
            std::this_thread::yield();
        Scripting::DetachCurrentThread();
        step = 3;
    });
    std::thread second([&] {
        while (step < 1)
            std::this_thread::yield();
        Scripting::AttachCurrentThread(mono_get_root_domain());
        step = 2;
        while (step < 3)
            std::this_thread::yield();
        // Must find this thread's own entry and raise its count to 2 instead of taking the free
        // one. The first detach brings the count to 1, so the thread stays attached; the next
        // brings it to 0, and a third is refused.
        EXPECT_NE(Scripting::AttachCurrentThread(mono_get_root_domain()), 0u);
        EXPECT_TRUE(Scripting::DetachCurrentThread());
        EXPECT_TRUE(Scripting::IsCurrentThreadAttached());
        EXPECT_TRUE(Scripting::DetachCurrentThread());
        EXPECT_FALSE(Scripting::IsCurrentThreadAttached());
        EXPECT_FALSE(Scripting::DetachCurrentThread());
    });
    first.join();
    second.join();
}

TEST_F(ScriptingHelpers, ArraysOfWrappersAndLists)
{
    Component* first = NewTestObject<Component>();
    Component* second = NewTestObject<Component>();
    ScriptingArrayPtr array = Scripting::CreateScriptingArray(Engine("Object"), sizeof(void*), 5);
    ASSERT_NE(array, nullptr);
    ScriptingObjectPtr placeholder = mono_object_new(mono_domain_get(), Engine("Object"));
    // Filled with a known object, so that elements left alone can be told from elements set to
    // null.
    for (size_t i = 0; i < 5; ++i)
        Scripting::SetArrayObjectElement(array, i, placeholder);

    Object* objects[] = {first, second};
    // Writing starts at index 1: element 0 keeps the placeholder, 1 and 2 get the wrappers, and
    // the rest, 3 and 4, are set to null.
    EXPECT_EQ(Scripting::FillArrayWithWrappers(array, objects, 2, 1), 2u);
    EXPECT_EQ(Scripting::GetArrayObjectElement(array, 0), placeholder);
    EXPECT_EQ(Scripting::GetArrayObjectElement(array, 1), Scripting::ScriptingWrapperFor(first));
    EXPECT_EQ(Scripting::GetArrayObjectElement(array, 2), Scripting::ScriptingWrapperFor(second));
    EXPECT_EQ(Scripting::GetArrayObjectElement(array, 3), nullptr);
    EXPECT_EQ(Scripting::GetArrayObjectElement(array, 4), nullptr);
    EXPECT_EQ(Scripting::GetArrayObjectElementAddress(array, 1),
              reinterpret_cast<ScriptingObjectPtr*>(mono_array_addr_with_size(array, sizeof(void*), 1)));

    // More objects than room: the array's end is never passed.
    ScriptingArrayPtr small = Scripting::CreateScriptingArray(Engine("Object"), sizeof(void*), 1);
    // The result is 2 although the array has room for one element, so it must not be taken as the
    // number stored.
    EXPECT_EQ(Scripting::FillArrayWithWrappers(small, objects, 2, 0), 2u);
    EXPECT_EQ(Scripting::GetArrayObjectElement(small, 0), Scripting::ScriptingWrapperFor(first));

    EXPECT_EQ(Scripting::GetArrayElementSize(mono_get_int32_class()), 4);
    // The array class made here must be the very one that managed code uses for its own int array.
    EXPECT_EQ(Scripting::GetArrayClass(mono_get_int32_class(), 1),
              mono_object_get_class(InvokeStatic(m_Image, "Wrappers", "Ints")));
    EXPECT_EQ(Scripting::GetArrayObjectElementSize(array), static_cast<int32_t>(sizeof(void*)));

    MonoObject* list = InvokeStatic(m_Image, "Wrappers", "MakeList");
    MonoClass* listClass = mono_object_get_class(list);
    EXPECT_TRUE(Scripting::IsSystemGenericList(listClass));
    // Gives the field that holds the number of items in use; it is null for a class that is not
    // such a list, as the last check shows.
    ScriptingFieldPtr size = Scripting::GetListSizeField(listClass);
    ASSERT_NE(size, nullptr);
    int count = 0;
    mono_field_get_value(list, size, &count);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(Scripting::IsSystemGenericList(Test("MyAsset")));
    EXPECT_EQ(Scripting::GetListSizeField(Test("MyAsset")), nullptr);
}

TEST_F(ScriptingHelpers, PointerWrappersLiveAsLongAsTheirHandle)
{
    // Zero means that there is no handle yet.
    ScriptingGCHandle slot = 0;
    // Creates the object and stores its handle in the slot. The object in turn keeps the slot's
    // address, so the slot must not move or go away while the object is in use.
    ScriptingObjectPtr handleObject = Scripting::GetOrCreatePointerWrapper(&slot, Test("MyAsset"));
    ASSERT_NE(handleObject, nullptr);
    EXPECT_NE(slot, 0u);
    EXPECT_EQ(Scripting::GetPlainWrapperPointer(handleObject), &slot);
    EXPECT_EQ(Scripting::GetCachedPtr(handleObject), reinterpret_cast<uintptr_t>(&slot));
    EXPECT_EQ(Scripting::GetOrCreatePointerWrapper(&slot, Test("MyAsset")), handleObject);

    // A handle whose target is gone is replaced.
    Scripting::FreeGCHandle(slot);
    // Puts a weak handle into the slot whose target nothing else refers to, so that a collection
    // can leave the handle without a target.
    slot = mono_gchandle_new_weakref(mono_object_new(mono_domain_get(), Test("MyAsset")), 0);
    // One collection may not be enough, because a leftover address on the native stack can keep
    // the object alive; hence up to five tries and a firm check afterwards.
    for (int i = 0; i < 5 && Scripting::GetGCHandleTarget(slot); ++i)
        mono_gc_collect(mono_gc_max_generation());
    ASSERT_EQ(Scripting::GetGCHandleTarget(slot), nullptr);
    ScriptingObjectPtr replaced = Scripting::GetOrCreatePointerWrapper(&slot, Test("MyAsset"));
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(Scripting::GetGCHandleTarget(slot), replaced);
    Scripting::FreeGCHandle(slot);
}

TEST_F(ScriptingHelpers, ScriptableObjectsMadeFromCodeOrFromNew)
{
    // The proper way to create one: the managed and native objects come back connected to each
    // other, and nothing is logged.
    ScriptingObjectPtr made = Scripting::CreateScriptableObjectFromType(Scripting::GetTypeObject(Test("MyAsset")));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(mono_object_get_class(made), Test("MyAsset"));
    Object* native = Scripting::GetEngineObject(made);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->GetClassID(), ClassID(MonoBehaviour));
    EXPECT_EQ(native->GetCachedScriptingObject(), made);
    EXPECT_TRUE(CapturedLog().empty());
    EXPECT_EQ(Scripting::CreateScriptableObjectFromType(nullptr), nullptr);

    // As ScriptableObject's constructor does it for "new MyAsset()".
    ScriptingObjectPtr fromNew = mono_object_new(mono_domain_get(), Test("DerivedAsset"));
    // Called directly here, because mono_object_new runs no constructor. It warns about the use of
    // new but still makes the native object and connects it.
    Scripting::CreateNativeForManagedScriptableObject(fromNew);
    EXPECT_TRUE(LogContains("MonoTests.DerivedAsset must be instantiated using the ScriptableObject.CreateInstance "
                            "method instead of new DerivedAsset."));
    Object* fromNewNative = Scripting::GetEngineObject(fromNew);
    ASSERT_NE(fromNewNative, nullptr);
    EXPECT_EQ(fromNewNative->GetCachedScriptingObject(), fromNew);
    // Once connected, nothing more happens.
    CapturedLog().clear();
    // The object already has a native side, so the call neither warns again nor makes a second
    // one.
    Scripting::CreateNativeForManagedScriptableObject(fromNew);
    EXPECT_TRUE(CapturedLog().empty());
    EXPECT_EQ(Scripting::GetEngineObject(fromNew), fromNewNative);
}

TEST_F(ScriptingHelpers, ScriptableObjectsByScriptName)
{
    // A script has to be registered with the manager before it can be found by name.
    m_Manager->AddRuntimeScript(CreateMonoScriptForClass(Test("MyAsset")));
    m_Manager->AddRuntimeScript(CreateMonoScriptForClass(Test("MyScript")));
    // A script whose class is not in the assemblies (it did not compile) has no usable type.
    MonoScript* broken = CreateMonoScriptForClass(Test("MyAsset"));
    // Made from a valid class first and then given the name of one that does not exist; Rebuild
    // makes the script look up its class again.
    broken->Init(EngineString(), "Broken", "MonoTests", "ScriptingTestScripts.dll", false);
    broken->Rebuild();
    m_Manager->AddRuntimeScript(broken);

    ScriptingObjectPtr made = Scripting::CreateScriptableObject("MyAsset");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(mono_object_get_class(made), Test("MyAsset"));
    EXPECT_EQ(Scripting::GetEngineObject(made)->GetClassID(), ClassID(MonoBehaviour));

    // A script name and the message expected when no object can be made from it.
    struct Case
    {
        const char* name;
        const char* error;
    };
    // Three separate failures: no script of that name, a script whose class has the wrong base,
    // and a script without a class. The last two share one message.
    const Case failures[] = {
        {"Missing", "Instance of Missing couldn't be created because there is no script with that name."},
        {"MyScript", "Instance of MyScript couldn't be created. The the script class needs to derive from "
                     "ScriptableObject."},
        {"Broken", "Instance of Broken couldn't be created. The the script class needs to derive from "
                   "ScriptableObject."},
    };
    for (const Case& c : failures)
    {
        // Cleared for each case, so that a message left by the one before cannot satisfy the
        // check.
        CapturedLog().clear();
        EXPECT_EQ(Scripting::CreateScriptableObject(c.name), nullptr);
        EXPECT_TRUE(LogContains(c.error)) << c.name;
    }
}

TEST_F(ScriptingHelpers, RequiredComponentsOfScriptClasses)
{
    ScriptingArrayPtr required = Scripting::GetRequiredComponents(Test("NeedsMore"));
    ASSERT_NE(required, nullptr);
    // Must hold before the elements are read. The checks below also fix the order in which the
    // types are listed.
    ASSERT_EQ(Scripting::GetArrayLength(required), 3u);
    EXPECT_EQ(Scripting::ClassFromSystemType(Scripting::GetArrayObjectElement(required, 0)), Engine("Component"));
    EXPECT_EQ(Scripting::ClassFromSystemType(Scripting::GetArrayObjectElement(required, 1)), Test("MyScript"));
    EXPECT_EQ(Scripting::ClassFromSystemType(Scripting::GetArrayObjectElement(required, 2)), Engine("Behaviour"));
    // A class that requires nothing gives null and not an empty array, so callers have to check
    // before asking for elements.
    EXPECT_EQ(Scripting::GetRequiredComponents(Test("MyScript")), nullptr);

    MonoBehaviour* behaviour = NewTestObject<MonoBehaviour>();
    // Gives the component its class but no managed instance; the required types are found from the
    // class alone.
    behaviour->SetScriptFromClass(Test("NeedsBehaviour"), nullptr);
    required = Scripting::GetRequiredComponentsOfBehaviour(behaviour);
    ASSERT_EQ(Scripting::GetArrayLength(required), 1u);
    EXPECT_EQ(Scripting::ClassFromSystemType(Scripting::GetArrayObjectElement(required, 0)), Engine("Behaviour"));
}

TEST_F(ScriptingHelpers, ClassLookupsByNameReportWhatIsRequired)
{
    EXPECT_EQ(Scripting::GetScriptingClass("ZarvoEngine.dll", "ZarvoEngine", "MonoBehaviour"), Engine("MonoBehaviour"));
    EXPECT_EQ(Scripting::GetScriptingClass("mscorlib.dll", "System", "String"), mono_get_string_class());
    // The plain lookup is silent when it finds nothing. The empty log has to be checked before the
    // required lookups, which do report.
    EXPECT_EQ(Scripting::GetScriptingClass("ZarvoEngine.dll", "ZarvoEngine", "Nothing"), nullptr);
    EXPECT_TRUE(CapturedLog().empty());

    // The argument order differs between these functions: GetScriptingClass takes assembly,
    // namespace, class; this one class, assembly, namespace; GetRequiredMethod method, class,
    // namespace, assembly. All are plain strings, so the compiler does not notice a swap.
    EXPECT_EQ(Scripting::GetRequiredScriptingClass("Nothing", "ZarvoEngine.dll", "ZarvoEngine"), nullptr);
    EXPECT_TRUE(LogContains("Unable to find type [ZarvoEngine.dll]ZarvoEngine.Nothing"));
    EXPECT_FALSE(Scripting::GetRequiredMethod("Missing", "MonoBehaviour", "ZarvoEngine", "ZarvoEngine.dll"));
    EXPECT_TRUE(LogContains("Unable to find method Missing in [ZarvoEngine.dll]ZarvoEngine.MonoBehaviour"));
    EXPECT_TRUE(Scripting::GetRequiredMethod("GetInstanceID", "Object", "ZarvoEngine", "ZarvoEngine.dll"));

    EXPECT_TRUE(Scripting::IsSubclassOf(Test("MyAsset"), Engine("Object")));
    EXPECT_TRUE(Scripting::IsSubclassOf(Test("Square"), Test("IShape"))) << "interfaces count";
    EXPECT_TRUE(Scripting::ClassHasAttribute(Test("NeedsBehaviour"), Engine("RequireComponent")));
    EXPECT_FALSE(Scripting::ClassHasAttribute(Test("MyScript"), Engine("RequireComponent")));
    EXPECT_EQ(Scripting::GetTypeName(Scripting::GetClassType(Test("MyAsset"))), "MonoTests.MyAsset");
    // Goes from class to type object and back, and must end at the same class.
    EXPECT_EQ(Scripting::ClassFromSystemType(Scripting::GetSystemTypeOfClass(Test("MyAsset"))), Test("MyAsset"));
    EXPECT_EQ(Scripting::ClassFromSystemType(nullptr), nullptr);
}

TEST_F(ScriptingHelpers, StringArgumentsAndCopies)
{
    // A managed string argument and the text DescribeForTest should make of it.
    struct Case
    {
        MonoString* argument;
        std::string described;
    };
    // A null and an empty string both have length 0 but stay distinguishable. The last text has
    // length 5 though it takes 6 bytes in UTF-8, since the length counts UTF-16 units.
    const Case cases[] = {
        {nullptr, "null 0 []"},
        {Scripting::CreateString(""), "set 0 []"},
        {Scripting::CreateString("h\xc3\xa9llo"), "set 5 [h\xc3\xa9llo]"},
    };
    for (const Case& c : cases)
    {
        void* arguments[] = {c.argument};
        EXPECT_EQ(ToString(InvokeStatic(m_Image, "StringArgs", "Call", arguments, 1)), c.described);
    }
    // The copy belongs to the caller, who has to give it back through FreeUTF8Copy.
    char* copy = Scripting::StringToUTF8Copy(Scripting::CreateString("copied"));
    EXPECT_STREQ(copy, "copied");
    Scripting::FreeUTF8Copy(copy);
    // A null string still gives a copy, an empty one, which is freed in the same way.
    copy = Scripting::StringToUTF8Copy(nullptr);
    EXPECT_STREQ(copy, "");
    Scripting::FreeUTF8Copy(copy);
}

TEST_F(ScriptingHelpers, TheObjectModelUsesTheRuntimesHandlesOnceItRuns)
{
    // The object model reaches the runtime through this interface. What is written through it must
    // read back the same through the scripting helpers, and the other way round.
    ScriptingServices& services = ScriptingServices::Get();
    EXPECT_TRUE(services.HasScripting());
    ScriptingObjectPtr wrapper = mono_object_new(mono_domain_get(), Engine("Object"));
    Component* component = NewTestObject<Component>();
    // Sets only the wrapper's side; the component itself is not told about this wrapper.
    services.SetCachedPtr(wrapper, component);
    EXPECT_EQ(services.GetCachedPtr(wrapper), component);
    Scripting::SetInstanceIDField(wrapper, component->GetInstanceID());
    EXPECT_EQ(services.GetWrapperInstanceID(wrapper), component->GetInstanceID());
    ScriptingGCHandle handle = services.NewPinnedGCHandle(wrapper);
    EXPECT_EQ(Scripting::GetGCHandleTarget(handle), wrapper);
    // A handle keeps its target alive until it is freed, so each one made needs its own call.
    services.FreeGCHandle(handle);
    // A null wrapper is accepted and gives null.
    EXPECT_EQ(services.GetCachedPtr(nullptr), nullptr);
}
