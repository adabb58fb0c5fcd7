/*
 * Exercises a real Mono runtime through the script manager: loading the listed assemblies, finding
 * classes, mapping native class IDs to managed classes, tracking script objects and answering the
 * runtime's library and assembly callbacks. A test starts the runtime with a folder of assemblies
 * first and then, where it needs one, makes a manager with a list of names; class lookups in the
 * listed assemblies work only after a reload. Results are checked in three places: return values,
 * the captured console text and the error log. The fixture holds the data folder and the manager
 * that the steps of a test share.
 */
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/Manager/MonoAssemblyLoading.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Tests/Mono/Manager/ScriptingManagerFixture.h"

#include <filesystem>
#include <fstream>

namespace
{
// Reads a static field of the engine assembly's initializer class, or gives back missing when the
// manager cannot find that class. The field must exist, and Value must have the field's exact
// size, because Mono copies the raw bytes of the field into it.
template <typename Value>
Value InitializerField(MonoManager& manager, const char* field, Value missing)
{
    MonoClass* initializer = manager.GetMonoClass("ClassLibraryInitializer", "ZarvoEngine", "ZarvoEngine.dll");
    if (!initializer)
        return missing;
    Value value = missing;
    // A static field belongs to a class within a domain, so Mono wants the vtable for the current
    // domain here, not an object.
    mono_field_static_get_value(mono_class_vtable(mono_domain_get(), initializer),
                                mono_class_get_field_from_name(initializer, field), &value);
    return value;
}

// -1 stands for "class not found", which keeps it apart from 0, an initializer that is loaded but
// has not run.
int InitializerRuns(MonoManager& manager)
{
    return InitializerField(manager, "s_InitCount", -1);
}

// Read from the initializer, not the console: asking the console would set it up.
bool ConsoleRedirected(MonoManager& manager)
{
    // The type is spelled out because the 0 would otherwise deduce int, while a managed bool field
    // is a single byte.
    return InitializerField<mono_byte>(manager, "s_ConsoleRedirected", 0) != 0;
}

// Finds needle and fails the test if it is absent, printing the whole text. The caller still gets
// npos then, the largest size_t, so an order check that follows may pass; the failure is already
// recorded here.
size_t Position(const std::string& text, const std::string& needle)
{
    size_t position = text.find(needle);
    // A fatal ASSERT_ cannot be used in a function that returns a value, hence the EXPECT_ and the
    // ordinary return after it.
    EXPECT_NE(position, std::string::npos) << "no \"" << needle << "\" in\n" << text;
    return position;
}
} // namespace

TEST_F(ScriptingManagerTest, ReloadLoadsTheEngineAssemblyFirstThenTheGameAssembliesThatExist)
{
    StartRuntime({ZARVO_ENGINE_ASSEMBLY, GAME_SCRIPTS_ASSEMBLY});
    // The position in this list is the index the image lookups use: 0 the engine, 1 an empty name,
    // 2 the game, 3 a file that was not given to StartRuntime.
    MonoManager* manager = MakeManager({"ZarvoEngine.dll", "", "Game.dll", "Missing.dll"});
    ASSERT_EQ(GetMonoManager(), manager);

    ConsoleCapture capture;
    manager->ReloadAssembly();
    const std::string console = capture.Stop();

    const std::string managed = m_Data->Managed();
    const size_t begin = Position(console, "Begin MonoManager ReloadAssembly\n");
    const size_t engine = Position(console, "Loading " + managed + "/ZarvoEngine.dll into Zarvo Child Domain\n");
    const size_t game = Position(console, "Loading " + managed + "/Game.dll into Zarvo Child Domain\n");
    const size_t completed = Position(console, "- Completed reload, in ");
    EXPECT_LT(begin, engine);
    EXPECT_LT(engine, game);
    EXPECT_LT(game, completed);
    // "%6.3f": the seconds right-aligned in six columns, three decimals.
    double seconds = -1;
    char unit[16] = {};
    // Both conversions must succeed. %lf skips the padding in front of the number, and %15s leaves
    // room for the terminator in the 16 characters of unit.
    ASSERT_EQ(sscanf(console.c_str() + completed, "- Completed reload, in %lf %15s", &seconds, unit), 2);
    EXPECT_GE(seconds, 0.0);
    EXPECT_STREQ(unit, "seconds");
    // Searching from the completion message on passes over the points in the ".dll" names before
    // it. In "0.123 seconds" the point plus 4 lands on the space after the third decimal, and the
    // nine characters from there are " seconds" and the line break.
    const size_t point = console.find('.', completed);
    EXPECT_EQ(console.substr(point + 4, 9), " seconds\n");
    // Index 1 is never tried and the missing game assembly is skipped without a word.
    EXPECT_EQ(console.find("Missing.dll"), std::string::npos);
    // Trying the empty name would have printed the folder, a slash and then " into" directly.
    EXPECT_EQ(console.find(managed + "/ into"), std::string::npos);
    EXPECT_EQ(ErrorCount("Loading script assembly"), 0);
    EXPECT_EQ(ErrorCount("Missing.dll"), 0);

    ASSERT_NE(manager->GetAssemblyImage(0), nullptr);
    EXPECT_STREQ(mono_image_get_name(manager->GetAssemblyImage(0)), "ZarvoEngine");
    EXPECT_EQ(manager->GetAssemblyImage(1), nullptr);
    ASSERT_NE(manager->GetAssemblyImage(2), nullptr);
    EXPECT_STREQ(mono_image_get_name(manager->GetAssemblyImage(2)), "Game");
    EXPECT_EQ(manager->GetAssemblyImage(3), nullptr);
    // The reverse lookup gives the list position, not the order of loading: the game is the second
    // assembly loaded but keeps index 2.
    EXPECT_EQ(manager->GetAssemblyIndexFromImage(manager->GetAssemblyImage(2)), 2);
    EXPECT_EQ(InitializerRuns(*manager), 1);

    // The first phase alone loads only the engine assembly; a second reload is refused loudly.
    double start = 0;
    ConsoleCapture again;
    // The refusal shows only in the log, as the result is still 0; an engine assembly that fails
    // to load gives 2. The call also drops the game image that index 2 held before.
    EXPECT_EQ(manager->BeginReloadAssembly(start), 0);
    again.Stop();
    EXPECT_EQ(ErrorCount("Reload Assembly may not be called multiple times in the player"), 1);
    EXPECT_NE(manager->GetAssemblyImage(0), nullptr);
    EXPECT_EQ(manager->GetAssemblyImage(2), nullptr);
}

// Setting the console up is most of a small game's start: a game whose scripts
// never name it starts without, and an assembly that names it, even one the
// runtime loads on its own, has it joined to the log as it loads.
TEST_F(ScriptingManagerTest, TheConsoleJoinsTheLogOnceAnAssemblyThatNamesItIsLoaded)
{
    // The console scripts lie in the folder but are left out of the manager's list, so the reload
    // does not load them.
    StartRuntime({ZARVO_ENGINE_ASSEMBLY, GAME_SCRIPTS_ASSEMBLY, CONSOLE_TEST_SCRIPTS});
    MonoManager* manager = MakeManager({"ZarvoEngine.dll", "", "Game.dll"});
    {
        ConsoleCapture capture;
        manager->ReloadAssembly();
    }
    // This must be read between the two loads: had the reload already redirected the console, the
    // check after the second load would prove nothing.
    EXPECT_FALSE(ConsoleRedirected(*manager));

    // Not listed: loaded as the runtime loads a library a script refers to. The
    // log writer's own call comes with the script bindings, which this suite
    // lacks; their tests write through it.
    ConsoleCapture capture;
    EXPECT_NE(LoadAssembly("Managed/ConsoleScripts.dll"), nullptr);
    capture.Stop();
    EXPECT_TRUE(ConsoleRedirected(*manager));
}

TEST_F(ScriptingManagerTest, AnEngineAssemblyThatCannotBeLoadedStopsTheReload)
{
    struct Case
    {
        const char* what;
        const char* contents;  // null: no file at all
        // Null means that this case expects no particular console text.
        const char* console;
    };
    const Case cases[] = {
        {"missing", nullptr, nullptr},
        {"not an assembly", "this is no assembly", "Failed loading assembly Managed/ZarvoEngine.dll\n"},
    };
    // Both cases share one runtime and one data folder; each round replaces only the engine file
    // and the manager.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!m_Data)
            StartRuntime({GAME_SCRIPTS_ASSEMBLY});
        const std::string engine = m_Data->Managed() + "/ZarvoEngine.dll";
        // Removing a file that is not there is no error, so this also works in the first round,
        // where no engine assembly was supplied.
        std::filesystem::remove(engine);
        if (c.contents)
            std::ofstream(engine) << c.contents;
        // The manager of the round before must go before the next is made, so that the two never
        // exist together.
        if (m_Manager)
            DestroyOneObject(m_Manager);
        MonoManager* manager = MakeManager({"ZarvoEngine.dll", "", "Game.dll"});
        // Errors left from the round before would otherwise satisfy the count below.
        CapturedLog().clear();

        ConsoleCapture capture;
        double start = 0;
        // The first phase is tried alone to see its result, 2 for a failed engine assembly; the
        // full reload then has to stop at the same point.
        EXPECT_EQ(manager->BeginReloadAssembly(start), 2);
        manager->ReloadAssembly();
        const std::string console = capture.Stop();
        if (c.console)
        {
            EXPECT_NE(console.find(c.console), std::string::npos) << console;
        }
        // At least one and not exactly one, because both calls above try to load the engine
        // assembly.
        EXPECT_GE(ErrorCount("Loading script assembly \"Managed/ZarvoEngine.dll\" failed!"), 1);
        EXPECT_EQ(console.find("Game.dll into"), std::string::npos) << "no game assembly after a failed engine";
        EXPECT_EQ(manager->GetAssemblyImage(0), nullptr);
        EXPECT_EQ(manager->GetAssemblyImage(2), nullptr);
        EXPECT_EQ(manager->GetClassIDTableSize(), 0u);
        EXPECT_EQ(manager->GetCommonClasses().monoBehaviour, nullptr);
    }
}

TEST_F(ScriptingManagerTest, ClassesAreFoundByAssemblyNamespaceAndName)
{
    StartRuntime({ZARVO_ENGINE_ASSEMBLY, GAME_SCRIPTS_ASSEMBLY});
    // Game.dll is missing from this list on purpose of the lookups below: a name can be resolved
    // through the manager's own images or through what the runtime has loaded.
    MonoManager* manager = MakeManager({"ZarvoEngine.dll", "", "mscorlib.dll"});
    ConsoleCapture capture;
    manager->ReloadAssembly();
    // A library the scripts use that is not listed: found once the runtime has it.
    EXPECT_EQ(manager->GetMonoClass("Mover", "", "Game.dll"), nullptr);
    ASSERT_NE(LoadAssembly("Managed/Game.dll"), nullptr);
    capture.Stop();

    MonoClass* mover = manager->GetMonoClass("Mover", "", "Game.dll");
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(manager->GetMonoClass("Mover", "", "Game"), mover) << "the name without its extension works too";
    EXPECT_NE(manager->GetMonoClass("Orc", "Game.Enemies", "Game.dll"), nullptr);
    // An empty namespace means the global one and is no wildcard: Orc is found only under
    // Game.Enemies.
    EXPECT_EQ(manager->GetMonoClass("Orc", "", "Game.dll"), nullptr);
    EXPECT_EQ(manager->GetMonoClass("Mover", "", "NeverLoaded.dll"), nullptr);
    // "mscorlib.dll" is the core library even when it is listed.
    EXPECT_EQ(manager->GetMonoClass("Object", "System", "mscorlib.dll"), mono_get_object_class());
    EXPECT_NE(manager->GetMonoClass("MonoBehaviour", "ZarvoEngine", "ZarvoEngine.dll"), nullptr);

    EXPECT_EQ(manager->FindClassInAllAssemblies("System", "String"), mono_get_string_class());
    EXPECT_NE(manager->FindClassInAllAssemblies("ZarvoEngine", "Behaviour"), nullptr);
    // With true a missing class is no error. The log has to be checked before the call with false,
    // whose message contains the same text and would be counted too.
    EXPECT_EQ(manager->GetEngineClass("NoSuchClass", true), nullptr);
    EXPECT_EQ(ErrorCount("Mono Class NoSuchClass couldn't be found!"), 0);
    EXPECT_EQ(manager->GetEngineClass("NoSuchClass", false), nullptr);
    EXPECT_EQ(ErrorCount("Mono Class NoSuchClass couldn't be found! This might lead to random crashes later on!"), 1);

    ScriptingMethodPtr callback = FindMethodInEngineNamespaces("Application", "CallLogCallback");
    EXPECT_TRUE(callback);
    EXPECT_FALSE(FindMethodInEngineNamespaces("NoSuchClass", "Init"));
}

TEST_F(ScriptingManagerTest, NativeClassesMapToTheirManagedClassesAndBack)
{
    MonoManager* manager = StartGame();
    MonoClass* component = manager->GetEngineClass("Component", false);
    MonoClass* behaviour = manager->GetEngineClass("Behaviour", false);
    MonoClass* monoBehaviour = manager->GetEngineClass("MonoBehaviour", false);
    // The mapping is filled by the reload; with an empty table the lookups below would say
    // nothing.
    ASSERT_NE(manager->GetClassIDTableSize(), 0u);

    EXPECT_EQ(manager->ClassIDToScriptingClass(ClassID(Component)), component);
    EXPECT_EQ(manager->ClassIDToScriptingClass(ClassID(Behaviour)), behaviour);
    EXPECT_EQ(manager->ClassIDToScriptingClass(ClassID(MonoBehaviour)), monoBehaviour);
    // Halo has no managed class of its own: it gets its nearest ancestor's,
    // and that class still names the ancestor.
    EXPECT_EQ(manager->ClassIDToScriptingClass(ClassID(Halo)), behaviour);
    // Light has a managed class of its own, so the way there and back ends at Light. The same
    // round trip from Halo ends at Behaviour.
    EXPECT_EQ(manager->ScriptingClassToClassID(manager->ClassIDToScriptingClass(ClassID(Light))), ClassID(Light));
    EXPECT_EQ(manager->ScriptingClassToClassID(behaviour), ClassID(Behaviour));
    EXPECT_EQ(manager->ScriptingClassToClassID(component), ClassID(Component));
    EXPECT_EQ(manager->ScriptingClassToClassID(monoBehaviour), ClassID(MonoBehaviour));
    // A class from the game assembly stands for no native class. The -1 it gives leads to null in
    // the other direction, so an unmapped answer can be passed straight back.
    EXPECT_EQ(manager->ScriptingClassToClassID(GameClass("Mover")), -1);
    EXPECT_EQ(manager->ClassIDToScriptingClass(-1), nullptr);

    MonoObject* object = CreateManagedObjectForClassID(ClassID(Behaviour));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(mono_object_get_class(object), behaviour);
    // Every native class derives from Object at last.
    EXPECT_EQ(manager->ClassIDToScriptingClass(ClassID(TimeManager)), manager->GetEngineClass("Object", false));
    // An ID without a class gives null, not an object of some ancestor's class as Halo would get.
    EXPECT_EQ(CreateManagedObjectForClassID(100000), nullptr);

    // The cache of classes the engine uses by name.
    const CommonScriptingClasses& common = Scripting::GetCommonClasses();
    // Comparing addresses shows that the helper hands out the manager's own cache and not a copy.
    EXPECT_EQ(&common, &manager->GetCommonClasses());
    EXPECT_EQ(common.monoBehaviour, monoBehaviour);
    EXPECT_EQ(common.iEnumerator, manager->GetMonoClass("IEnumerator", "System.Collections", "mscorlib.dll"));
    EXPECT_EQ(common.int32, mono_get_int32_class());
    EXPECT_TRUE(common.getRequiredComponents);
    EXPECT_TRUE(common.iEnumeratorMoveNext);
    ASSERT_NE(common.floatSingleArray, nullptr);
    EXPECT_EQ(mono_class_get_element_class(common.floatSingleArray), mono_get_single_class());
    // What the engine assembly does not have yet is reported once, by name.
    if (!common.vector3)
    {
        EXPECT_EQ(ErrorCount("Unable to find type [ZarvoEngine.dll]ZarvoEngine.Vector3"), 1);
    }
    if (!common.beginGUI)
    {
        EXPECT_EQ(ErrorCount("Unable to find method BeginGUI in [ZarvoEngine.dll]ZarvoEngine.GUIUtility"), 1);
    }
    EXPECT_EQ(ErrorCount("Unable to find type [ZarvoEngine.dll]ZarvoEngine.RaycastHit"), 0) << "optional";

    // Once the manager is gone the helpers answer as a player without game scripts.
    DestroyOneObject(manager);
    // The fixture's pointer still holds the destroyed manager's address and is cleared so that
    // nothing uses or destroys it again.
    m_Manager = nullptr;
    EXPECT_EQ(GetScriptingManager(), nullptr);
    // The cache is asked for again through the helper because common refers into the manager that
    // is now gone.
    EXPECT_EQ(Scripting::GetCommonClasses().monoBehaviour, nullptr);
    EXPECT_EQ(Scripting::GetScriptingClass("ZarvoEngine.dll", "ZarvoEngine", "MonoBehaviour"), nullptr);
}

TEST_F(ScriptingManagerTest, RuntimeScriptSearchesSkipAndForgetDeletedScripts)
{
    MonoManager* manager = StartGame();
    // Makes a script object at run time: create, reset, set the names, then finish loading. Each
    // call passes 0 as the instance ID, yet the scripts end up with different ones, so the engine
    // picks them.
    auto makeScript = [](const char* className, const char* nameSpace) {
        MonoScript* script = dynamic_object_cast<MonoScript>(
            Object::CreateByClassID(ClassID(MonoScript), 0, kMemBaseObject, kCreateObjectDefault));
        script->Reset();
        script->Init("", className, nameSpace, "Game.dll", false);
        script->FinishLoading(kDefaultAwakeFromLoad);
        return script;
    };
    MonoScript* first = makeScript("Mover", "");
    MonoScript* orc = makeScript("Orc", "Game.Enemies");
    MonoScript* mover = makeScript("Mover", "");
    // Two of the scripts name the same class and still count separately.
    ASSERT_EQ(manager->GetScripts().size(), 3u);

    EXPECT_EQ(manager->FindRuntimeScript("Orc"), orc);
    // Run-time IDs count down: the script made last has the lowest.
    EXPECT_EQ(manager->FindRuntimeScript("Mover"), mover) << "the lowest instance ID first";
    EXPECT_EQ(manager->FindRuntimeScript("Game.Enemies.Orc"), nullptr) << "the class name alone";
    // This search compares class, namespace and assembly together, so the empty namespace in the
    // next check finds nothing.
    EXPECT_EQ(manager->FindRuntimeScriptByName("Orc", "Game.Enemies", "Game.dll"), orc);
    EXPECT_EQ(manager->FindRuntimeScriptByName("Orc", "", "Game.dll"), nullptr);
    EXPECT_EQ(manager->FindRuntimeScriptByClass(GameClass("Orc", "Game.Enemies")), orc);
    // A null class matches no script.
    EXPECT_EQ(manager->FindRuntimeScriptByClass(nullptr), nullptr);

    // With the newer Mover gone, the search has to pass over it and settle on the older one. The
    // number of entries then falls from 3 to 2.
    DestroyOneObject(mover);
    EXPECT_EQ(manager->FindRuntimeScript("Mover"), first);
    EXPECT_EQ(manager->GetScripts().size(), 2u) << "the deleted script's entry is gone";

    // The scripting helpers reach the same manager.
    ASSERT_EQ(GetScriptingManager(), manager);
    EXPECT_EQ(GetScriptingManager()->FindRuntimeScript("Orc"), orc);
    EXPECT_EQ(orc->GetScriptType(), 0);
    EXPECT_EQ(orc->GetClass(), GameClass("Orc", "Game.Enemies"));
    EXPECT_EQ(GetScriptingManager()->FindRuntimeScript("Nobody"), nullptr);
}

TEST_F(ScriptingManagerTest, TheNativeLibraryFallbackLoadsOnlyFromTheRuntimeFolder)
{
    StartRuntime({ZARVO_ENGINE_ASSEMBLY});
    // An empty list and no reload are enough here: the fallback folder is already known once the
    // manager exists.
    MakeManager({});
    EXPECT_EQ(GetMonoFallbackLibraryFolder(), EngineString((m_Data->Mono()).c_str()));

    ConsoleCapture capture;
    char* error = nullptr;
    EXPECT_EQ(DllFallbackLoad(ZARVO_TEST_PLUGIN, 0, &error, nullptr), nullptr) << "absolute paths are declined";
    void* shim = DllFallbackLoad("libzarvomonoshim.so", 0, &error, nullptr);
    EXPECT_NE(shim, nullptr);
    EXPECT_NE(DllFallbackSymbol(shim, "mono_zarvo_class_is_abstract", &error, nullptr), nullptr);
    EXPECT_EQ(DllFallbackSymbol(shim, "no_such_symbol", &error, nullptr), nullptr);
    // Null is the expected answer for a valid handle, and shim must not be used after this.
    EXPECT_EQ(DllFallbackClose(shim, nullptr), nullptr);
    // The same missing library is asked for twice, first without a place for the error and then
    // with one. Both give null, but only the second may print, so the message is found once and a
    // search starting one character later finds nothing.
    EXPECT_EQ(DllFallbackLoad("libnothere.so", 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(DllFallbackLoad("libnothere.so", 0, &error, nullptr), nullptr);
    const std::string console = capture.Stop();
    // The absolute path is turned down silently, unlike a library that was looked for and not
    // found.
    EXPECT_EQ(console.find(ZARVO_TEST_PLUGIN), std::string::npos);
    EXPECT_NE(console.find("Fallback handler could not load symbol no_such_symbol\n"), std::string::npos);
    const std::string notFound = "Fallback handler could not load library " + m_Data->Mono() + "/libnothere.so\n";
    ASSERT_NE(console.find(notFound), std::string::npos) << console;
    EXPECT_EQ(console.find(notFound, console.find(notFound) + 1), std::string::npos)
        << "reported only when the runtime asks for an error";
}

TEST_F(ScriptingManagerTest, PlatformAssembliesAreThoseOfTheRuntimeFolders)
{
    StartRuntime({ZARVO_ENGINE_ASSEMBLY});
    ConsoleCapture capture;
    const std::string inManaged = m_Data->Managed() + "/Game.dll";
    // Both paths end in the same file name, so only the folder can decide. Game.dll was not given
    // to StartRuntime either, so the answer comes from the path and not from a loaded assembly.
    const std::string elsewhere = "/tmp/elsewhere/Game.dll";
    EXPECT_TRUE(PlatformAssemblyCallback(inManaged.c_str()));
    EXPECT_FALSE(PlatformAssemblyCallback(elsewhere.c_str()));
    const std::string console = capture.Stop();
    EXPECT_NE(console.find("Platform assembly: " + inManaged + " (this message is harmless)\n"), std::string::npos);
    EXPECT_NE(console.find("Non platform assembly: " + elsewhere + " (this message is harmless)\n"),
              std::string::npos);
}
