// The entry points our runtime shim adds to the stock runtime, exercised
// through the player's entry-point table.

#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace
{
class RuntimeShim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_Image
        // without checking it.
        m_Image = LoadTestRuntime(m_Data, "MonoTestScripts.dll");
        ASSERT_NE(m_Image, nullptr);
    }

    // Finds only methods that take no arguments, since the last argument of the lookup is the
    // parameter count. Methods with parameters are looked up directly, as ConvertAll is with 2.
    MonoMethod* Method(MonoClass* klass, const char* name)
    {
        MonoMethod* method = mono_class_get_method_from_name(klass, name, 0);
        EXPECT_NE(method, nullptr) << name;
        return method;
    }

    // Built with the fixture, before SetUp passes it to LoadTestRuntime, and kept until after the
    // test.
    MonoTestDataFolder m_Data{{MONO_TEST_SCRIPTS}};
    MonoImage* m_Image = nullptr;
};

// Holds the pointer the runtime passed in, not a copy, so the text may be gone once the callback
// returns. The test only checks that it was set.
const char* s_PluginLibraryName = nullptr;

const char* FindTestPlugin(const char* name)
{
    s_PluginLibraryName = name;
    // Matches on a part of the name, so a prefix or file extension around it does no harm:
    // libzarvo_test_plugin.so is redirected too. Any other name goes back unchanged.
    return strstr(name, "zarvo_test_plugin") ? ZARVO_TEST_PLUGIN : name;
}

// Travels through the walk as the callback's user data. nameField must be set before a walk
// starts, because the callback reads each object's name through it.
struct LivenessReport
{
    MonoClassField* nameField = nullptr;
    int batches = 0;
    std::vector<std::string> names;
};

void CollectLiveAssets(MonoObject** objects, int count, void* userData)
{
    LivenessReport* report = static_cast<LivenessReport*>(userData);
    ++report->batches;
    for (int i = 0; i < count; ++i)
    {
        MonoString* name = nullptr;
        // For a field of reference type the runtime writes the reference itself, so the target is
        // a MonoString pointer.
        mono_field_get_value(objects[i], report->nameField, &name);
        // Copies the text into native memory, so the report keeps no managed reference after the
        // callback returns.
        report->names.push_back(Scripting::StringToEngineString(name).c_str());
    }
}

// Makes the comparison independent of the order of the walk. Duplicates are kept, so an object
// reported twice still fails the test.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST_F(RuntimeShim, TellsGenericDefinitionsFromInstantiations)
{
    MonoClass* generic = mono_class_from_name(m_Image, "MonoTests", "Generic`1");
    MonoClass* nested = mono_class_from_name(m_Image, "MonoTests", "Generic`1/Nested");
    MonoClass* plain = TestClass(m_Image, "NotGeneric");
    ASSERT_NE(generic, nullptr);
    // The instantiated class is taken from a live object that managed code made, since a lookup by
    // name gives only the open definition.
    MonoClass* closed = mono_object_get_class(InvokeStatic(m_Image, "NotGeneric", "MakeClosed"));

    EXPECT_TRUE(mono_class_is_generic(generic));
    EXPECT_FALSE(mono_class_is_inflated(generic));
    EXPECT_FALSE(mono_class_is_generic(closed));
    EXPECT_TRUE(mono_class_is_inflated(closed));
    EXPECT_FALSE(mono_class_is_generic(plain));
    EXPECT_FALSE(mono_class_is_inflated(plain));
    ASSERT_NE(nested, nullptr);
    // Metadata repeats the type parameters of an enclosing class on its nested classes, so Nested
    // counts as generic although its own name has no parameter count.
    EXPECT_TRUE(mono_class_is_generic(nested));

    EXPECT_FALSE(zarvo_mono_method_is_generic(Method(plain, "Plain")));
    EXPECT_FALSE(zarvo_mono_method_is_inflated(Method(plain, "Plain")));
    EXPECT_TRUE(zarvo_mono_method_is_generic(Method(plain, "Open")));
    EXPECT_FALSE(zarvo_mono_method_is_inflated(Method(plain, "Open")));
    // Plain has no type parameters of its own, but it belongs to an instantiated class, and that
    // alone makes it inflated.
    EXPECT_FALSE(zarvo_mono_method_is_generic(Method(closed, "Plain")));
    EXPECT_TRUE(zarvo_mono_method_is_inflated(Method(closed, "Plain")));
    // Instantiating the class leaves the method's own parameter open.
    EXPECT_TRUE(zarvo_mono_method_is_generic(Method(closed, "Open")));
    // Unlike the classes above, a method can be both: inflated through its class and generic
    // through its own open parameter.
    EXPECT_TRUE(zarvo_mono_method_is_inflated(Method(closed, "Open")));

    // The core library's table of generic parameters holds thousands of rows:
    // owners of one and of two parameters, the first and the last of a namespace.
    struct CoreClass
    {
        const char* nameSpace;
        const char* name;
        bool generic;
    };
    // The false rows matter as much as the true ones: a class that owns no generic parameters must
    // not be given a neighbour's. Task and Task`1 share a namespace and differ only in the suffix.
    const CoreClass coreClasses[] = {
        {"System", "Object", false},
        {"System", "Nullable`1", true},
        {"System", "Func`3", true},
        {"System", "String", false},
        {"System.Collections.Generic", "Dictionary`2", true},
        {"System.Collections.Generic", "List`1", true},
        {"System.Collections", "ArrayList", false},
        {"System.Threading.Tasks", "Task`1", true},
        {"System.Threading.Tasks", "Task", false},
    };
    for (const CoreClass& c : coreClasses)
    {
        SCOPED_TRACE(c.name);
        MonoClass* klass = mono_class_from_name(mono_get_corlib(), c.nameSpace, c.name);
        ASSERT_NE(klass, nullptr);
        EXPECT_EQ(mono_class_is_generic(klass) != 0, c.generic);
    }
    MonoClass* array = mono_class_from_name(mono_get_corlib(), "System", "Array");
    // Array is not generic itself, so the answer has to come from the method's own type
    // parameters. The last argument counts ordinary parameters: ConvertAll has two type parameters
    // and also takes two arguments, an array and a converter.
    EXPECT_TRUE(zarvo_mono_method_is_generic(mono_class_get_method_from_name(array, "Empty", 0)));
    EXPECT_TRUE(zarvo_mono_method_is_generic(mono_class_get_method_from_name(array, "ConvertAll", 2)));
    EXPECT_FALSE(zarvo_mono_method_is_generic(mono_class_get_method_from_name(array, "Clear", 3)));
}

TEST_F(RuntimeShim, ClassFlagsAndUserData)
{
    MonoClass* sample = TestClass(m_Image, "ISample");
    MonoClass* abstractSample = TestClass(m_Image, "AbstractSample");
    MonoClass* plain = TestClass(m_Image, "NotGeneric");
    EXPECT_TRUE(mono_zarvo_class_is_interface(sample));
    EXPECT_FALSE(mono_zarvo_class_is_interface(abstractSample));
    EXPECT_TRUE(mono_zarvo_class_is_abstract(abstractSample));
    EXPECT_FALSE(mono_zarvo_class_is_abstract(plain));

    int marker = 0;
    EXPECT_EQ(mono_class_get_userdata(plain), nullptr);
    // The runtime keeps the bare pointer for this one class, and ISample below still has none. The
    // pointer leads to a local variable, so it is good only within this test.
    mono_class_set_userdata(plain, &marker);
    EXPECT_EQ(mono_class_get_userdata(plain), &marker);
    EXPECT_EQ(mono_class_get_userdata(sample), nullptr);
}

TEST_F(RuntimeShim, ParsesAssemblyNamesIntoCallerStorage)
{
    // The caller supplies the memory for the parsed name, so the size must cover the runtime's own
    // structure and the alignment must suit its pointers.
    alignas(8) unsigned char storage[kMonoAssemblyNameStorageSize];
    MonoAssemblyName* name = reinterpret_cast<MonoAssemblyName*>(storage);

    ASSERT_TRUE(mono_assembly_name_parse("MonoTestScripts", name));
    MonoAssembly* loaded = mono_assembly_loaded(name);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(mono_assembly_get_image(loaded), m_Image);

    ASSERT_TRUE(mono_assembly_name_parse("Not.Loaded, Version=1.2.3.4", name));
    // The lookup searches only assemblies already loaded and does not try to load one, so a
    // well-formed but unknown name gives null.
    EXPECT_EQ(mono_assembly_loaded(name), nullptr);
    char* text = mono_stringify_assembly_name(name);
    // Parts that the parsed text left out are written with their defaults: neutral culture and a
    // null key token.
    EXPECT_STREQ(text, "Not.Loaded, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null");
    // The text belongs to the caller and comes from the runtime's allocator, so it is released
    // with g_free.
    g_free(text);

    EXPECT_FALSE(mono_assembly_name_parse(nullptr, name));
}

TEST_F(RuntimeShim, ThreadCurrentIsNullOnAThreadTheRuntimeDoesNotKnow)
{
    EXPECT_NE(mono_thread_current(), nullptr);
    // Starts as a non-null value, so that null afterwards proves the new thread wrote it. The join
    // on the next line ensures the write is done before it is read.
    MonoThread* seen = reinterpret_cast<MonoThread*>(this);
    std::thread([&] { seen = mono_thread_current(); }).join();
    EXPECT_EQ(seen, nullptr);
}

TEST_F(RuntimeShim, AnExceptionOnAScriptThreadEndsOnlyThatThread)
{
    // By default an unhandled exception on any .NET thread ends the whole process, so getting a
    // result back at all is part of the check.
    EXPECT_EQ(UnboxInt(InvokeStatic(m_Image, "Calls", "ThrowOnOwnThread")), 1);
}

TEST_F(RuntimeShim, ManagedImportsFindPluginsThroughTheCallback)
{
    // Must be set before the first call to the imported function, because that call is when the
    // runtime looks for the library. The 42 is what zarvo_test_plugin_answer returns.
    mono_set_find_plugin_callback(FindTestPlugin);
    EXPECT_EQ(UnboxInt(InvokeStatic(m_Image, "Calls", "CallPlugin")), 42);
    ASSERT_NE(s_PluginLibraryName, nullptr);
}

TEST_F(RuntimeShim, LivenessReportsReachableObjectsOfTheClass)
{
    MonoClass* assetClass = TestClass(m_Image, "Asset");
    LivenessReport report;
    report.nameField = mono_class_get_field_from_name(assetClass, "name");

    MonoObject* root = InvokeStatic(m_Image, "Liveness", "MakeRoot");
    InvokeStatic(m_Image, "Liveness", "SetStatics");
    // Garbage made in between must not disturb the walk.
    mono_gc_collect(mono_gc_max_generation());

    MonoLivenessState* state = mono_zarvo_liveness_calculation_begin(assetClass, 2, CollectLiveAssets, &report);
    ASSERT_NE(state, nullptr);
    mono_zarvo_liveness_calculation_from_root(root, state);
    // A second walk from the same root with the same state adds nothing, because objects already
    // visited are not reported again. The list below would otherwise hold duplicates.
    mono_zarvo_liveness_calculation_from_root(root, state);
    mono_zarvo_liveness_calculation_end(state);
    EXPECT_EQ(Sorted(report.names), Sorted({"direct", "array0", "array2", "list0", "pair.first", "pairs1.second"}));
    // Six names at no more than 2 per batch need at least 6 / 2 = 3 calls.
    EXPECT_GE(report.batches, 3) << "reports come in batches of the given capacity";

    report = LivenessReport();
    // The reset above cleared the field handle too, so it is looked up again before the next walk.
    report.nameField = mono_class_get_field_from_name(assetClass, "name");
    state = mono_zarvo_liveness_calculation_begin(assetClass, 100, CollectLiveAssets, &report);
    // Walks from static fields alone, so none of the objects under the root may appear in the
    // result.
    mono_zarvo_liveness_calculation_from_statics(state);
    mono_zarvo_liveness_calculation_end(state);
    EXPECT_EQ(Sorted(report.names), Sorted({"static", "staticPair.second"}));

    // Reading statics does not run a class's static constructor.
    MonoClass* liveness = TestClass(m_Image, "Liveness");
    // Starts at 1, so that a 0 afterwards must come from the field. A managed bool field takes one
    // byte, hence the type.
    uint8_t constructorRan = 1;
    mono_field_static_get_value(mono_class_vtable(mono_domain_get(), liveness),
                                mono_class_get_field_from_name(liveness, "s_ConstructorRan"), &constructorRan);
    EXPECT_EQ(constructorRan, 0);
}
