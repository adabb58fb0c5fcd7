// What the scripting runtime receives when the engine registers its internal
// calls, against Bindings/InternalCallOrder: the same names in the same order,
// table by table, and the shared constant stubs behind the calls of features
// this player lacks.

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/ScriptBindings/ConstantStubs.h"
#include "Runtime/ScriptBindings/InternalCallRegistration.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The tables that still wait for calls of theirs: each lane that describes the
// last of a table's calls takes it off here; the test then asks for it whole.
const std::set<std::string> kPendingTables = {};

// Every call of the finished player, as the list names them.
constexpr size_t kAllCalls = 3046;

// One table heading of the list with the names that follow it, in file order. The calls may be
// empty: a table that registers nothing still holds its place in the order.
struct ListedTable
{
    std::string name;
    std::string module;  // empty for a core table
    std::vector<std::string> calls;
};

// The list as parsed. The map holds indexes rather than pointers because the vector of tables
// grows while the file is read and may move its elements.
struct CallOrder
{
    std::vector<ListedTable> tables;
    std::set<std::string> unregisteredClasses;
    // A name listed twice would keep the index of its later table here, while both tables still
    // hold it among their calls.
    std::map<std::string, size_t> tableOf;  // call name -> index in tables
};

// Reads the list line by line. A module heading stays in force for the tables after it until the
// next one, and a plain name joins the table opened last. So "@module Physics", "@table T", "A",
// "B" gives table T of module Physics with the calls A and B.
CallOrder ReadCallOrder()
{
    CallOrder order;
    std::ifstream file(INTERNAL_CALL_ORDER);
    // An EXPECT, since gtest's ASSERT macros need a function returning void. If the file can't be
    // opened the loop reads nothing and the order comes back empty.
    EXPECT_TRUE(file.good()) << INTERNAL_CALL_ORDER;
    std::string module;
    for (std::string line; std::getline(file, line);)
    {
        // Cuts a trailing comment. Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word, argument;
        if (!(words >> word))
            continue;
        // A call name stands alone on its line, so this leaves the argument empty there; it
        // matters only to the @ headings.
        words >> argument;
        if (word == "@module")
            module = argument;
        else if (word == "@table")
            order.tables.push_back({argument, module, {}});
        else if (word == "@unregistered")
            order.unregisteredClasses.insert(argument);
        else if (!order.tables.empty())
        {
            // The test above guarantees at least one table, so the subtraction can't wrap. Names
            // ahead of the first table heading are dropped.
            order.tableOf[word] = order.tables.size() - 1;
            order.tables.back().calls.push_back(word);
        }
    }
    return order;
}

struct ReceivedCall
{
    std::string name;
    const void* function;
};
// Where Receive puts its pairs. The receiver is a plain function without a context argument, so
// the destination has to be a global; it is set only while RecordRegistration runs.
std::vector<ReceivedCall>* s_Received = nullptr;

void Receive(const char* name, const void* function)
{
    // The name is copied into a std::string, so the record doesn't depend on how long the caller's
    // characters live.
    s_Received->push_back({name, function});
}

// The pairs the runtime would get from one whole registration, in order.
std::vector<ReceivedCall> RecordRegistration()
{
    std::vector<ReceivedCall> received;
    // Set before the receiver is installed and cleared only after the previous one is back, so
    // Receive can't run with a null destination.
    s_Received = &received;
    InternalCallReceiver previous = SetInternalCallReceiver(Receive);
    RegisterAllInternalCalls();
    // Puts back the receiver that was there before, so that registrations after this one don't
    // arrive in a local vector that is gone.
    SetInternalCallReceiver(previous);
    s_Received = nullptr;
    return received;
}

// The part before the first "::", so "ZarvoEngine.Debug::Break" gives "ZarvoEngine.Debug". A name
// without "::" comes back whole.
std::string ClassOf(const std::string& call)
{
    return call.substr(0, call.find("::"));
}

// Both members are filled while the fixture is constructed, after its base class and before SetUp.
// gtest builds a new fixture for each test, so each one reads the list and records a registration
// afresh.
class RegistrationOrder : public BindingRuntimeTest
{
protected:
    CallOrder order = ReadCallOrder();
    std::vector<ReceivedCall> received = RecordRegistration();
};
} // namespace

TEST_F(RegistrationOrder, TheListHoldsTheCoreTablesThenEachModulesInModuleOrder)
{
    size_t core = 0;
    // Gets a new entry only when the module changes from one table to the next. A module split in
    // two would appear twice, as in Audio, UI, Audio, and fail the comparison below.
    std::vector<std::string> modules;
    for (const ListedTable& table : order.tables)
    {
        if (table.module.empty())
        {
            EXPECT_TRUE(modules.empty()) << table.name << " is a core table after a module's";
            ++core;
        }
        else if (modules.empty() || modules.back() != table.module)
            modules.push_back(table.module);
    }
    // The engine's constant is checked against the list, then the list against a literal, so
    // changing the constant and the list together still shows up here.
    EXPECT_EQ(core, kCoreInternalCallTableCount);
    EXPECT_EQ(core, 43u);
    EXPECT_EQ(modules, (std::vector<std::string>{"Navigation", "Animation", "Physics", "Terrain", "Physics2D",
                                                   "Audio", "UI"}));
    size_t animation = 0;
    while (animation < order.tables.size() && order.tables[animation].module != "Animation")
        ++animation;
    // Stops the test before the index is used if no table belongs to the module.
    ASSERT_LT(animation, order.tables.size());
    EXPECT_TRUE(order.tables[animation].calls.empty()) << "the animation module's first table registers nothing";
    // A misspelt pending name would match no table, yet keep the set from being empty, and that
    // alone switches off the check of the total in the next test.
    for (const std::string& pending : kPendingTables)
    {
        bool listed = false;
        for (const ListedTable& table : order.tables)
            listed = listed || table.name == pending;
        EXPECT_TRUE(listed) << "the pending table " << pending << " is not in the list";
    }
}

TEST_F(RegistrationOrder, TheRuntimeReceivesTheListedCallsInTheListsOrder)
{
    // Each name once, each from the list, each table's names together.
    std::set<std::string> seen;
    // Consecutive names of one table collapse into one entry. Names from tables 0 0 1 1 0 give the
    // runs 0 1 0, and the last step down fails the check below.
    std::vector<size_t> runs;  // the table of each run of names
    for (const ReceivedCall& call : received)
    {
        EXPECT_TRUE(seen.insert(call.name).second) << call.name << " registered twice";
        EXPECT_NE(call.function, nullptr) << call.name;
        auto place = order.tableOf.find(call.name);
        // Must end the test: further down, operator[] on the map would quietly insert an unknown
        // name with index 0 and count it to the first table.
        ASSERT_NE(place, order.tableOf.end()) << call.name << " is not in Bindings/InternalCallOrder";
        if (runs.empty() || runs.back() != place->second)
            runs.push_back(place->second);
    }
    // Strictly rising indexes prove two things at once: the tables come in list order, and no
    // table's names are split into separate runs.
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_LT(runs[i - 1], runs[i]) << order.tables[runs[i]].name << " comes out of the list's order, or apart";

    // Table by table: a finished table whole and in order; a pending one in
    // order with names missing, and it must miss some.
    size_t next = 0;
    // The cursor over the received calls is shared by all tables and moves only forward. A table
    // that registers nothing takes no names and compares equal to its empty list.
    for (size_t index = 0; index < order.tables.size(); ++index)
    {
        const ListedTable& table = order.tables[index];
        std::vector<std::string> got;
        while (next < received.size() && order.tableOf[received[next].name] == index)
            got.push_back(received[next++].name);
        if (kPendingTables.count(table.name))
        {
            // Checks that the names are a subsequence of the table. For a table A B C D, receiving
            // A C stops at 0 and then 2; receiving C A stops at 2, then runs to 4, the end, and
            // fails.
            size_t at = 0;
            for (const std::string& name : got)
            {
                while (at < table.calls.size() && table.calls[at] != name)
                    ++at;
                EXPECT_LT(at, table.calls.size()) << name << " out of its place in " << table.name;
            }
            // Fails once nothing is missing, so a finished table can't stay under the looser
            // check.
            EXPECT_LT(got.size(), table.calls.size())
                << table.name << " is complete: take it off the pending tables";
        }
        else
        {
            EXPECT_EQ(got, table.calls) << "table " << table.name;
        }
    }
    // Names that come after their table's turn leave the cursor stuck on them, so it ends short of
    // the total.
    EXPECT_EQ(next, received.size());
    if (kPendingTables.empty())
    {
        EXPECT_EQ(received.size(), kAllCalls);
    }
}

// The two classes are in the list only as unregistered. The test checks that registration passes
// over them, and that scripts find every internal call they declare missing.
TEST_F(RegistrationOrder, TheAndroidBridgeHasNoNativeFunctions)
{
    EXPECT_EQ(order.unregisteredClasses,
              (std::set<std::string>{"ZarvoEngine.AndroidJNI", "ZarvoEngine.AndroidJNIHelper"}));
    for (const ReceivedCall& call : received)
        EXPECT_EQ(order.unregisteredClasses.count(ClassOf(call.name)), 0u) << call.name;
    for (const char* className : {"ZarvoEngine.AndroidJNI", "ZarvoEngine.AndroidJNIHelper"})
    {
        MonoString* name = Scripting::StringFromUTF8(className);
        void* arguments[] = {name};
        const std::string answer = CallString("InternalCallProbe", "CallEveryone", arguments, 1);
        EXPECT_NE(answer.find(" missing"), std::string::npos) << className << ": " << answer;
        // A class without internal calls would answer "0 of 0 missing" and satisfy the comparison
        // below. Searching backwards from position 0 makes this a prefix test, so "10 of" isn't
        // caught by it.
        EXPECT_NE(answer.rfind("0 of", 0), 0u) << className << " declares no internal calls";
        // The count ahead of the first space is used to build the expected answer, so the test
        // holds no number of its own: "12" demands "12 of 12 missing".
        const std::string all = answer.substr(0, answer.find(' '));
        EXPECT_EQ(answer, all + " of " + all + " missing") << className;
    }
}

namespace
{
// What a call on the stub must show: the address it is registered with, and the text the probe
// gives when a script calls it.
struct Stub
{
    const void* function;
    const char* answer;  // as InternalCallProbe.Answer gives it
};

// The calls of features this player lacks, each on its shared stub. Not here:
// PlayerPrefs::Save, which writes the preferences out instead of nothing.
const std::vector<std::pair<std::string, std::vector<const char*>>>& StubCalls()
{
    // Grouped by the stub's name, which is the key into Stubs(). The calls leave out the
    // "ZarvoEngine." prefix, which the test adds.
    static const std::vector<std::pair<std::string, std::vector<const char*>>> calls = {
        {"ReturnVoidStub",
         {"Profiler::AddFramesFromFile", "Profiler::BeginSample", "Profiler::BeginSampleOnly", "Profiler::EndSample",
          "Debug::INTERNAL_CALL_DrawLine", "Debug::Break", "Debug::DebugBreak", "Debug::ClearDeveloperConsole",
          "Debug::set_developerConsoleVisible", "Display::GetSystemExtImpl", "Display::GetRenderingExtImpl",
          "Display::SetRenderingResolutionImpl", "MonoBehaviour::.ctor", "RuntimeUndo::SetTransformParent",
          "RuntimeUndo::RecordObject", "RuntimeUndo::RecordObjects", "LocationService::Stop",
          "Gizmos::INTERNAL_CALL_DrawLine", "Gizmos::INTERNAL_CALL_DrawWireSphere", "Gizmos::INTERNAL_CALL_DrawSphere",
          "Gizmos::INTERNAL_CALL_DrawWireCube", "Gizmos::INTERNAL_CALL_DrawCube", "Gizmos::INTERNAL_CALL_DrawIcon",
          "Gizmos::INTERNAL_CALL_DrawGUITexture", "Gizmos::INTERNAL_CALL_DrawFrustum", "Gizmos::INTERNAL_set_color",
          "Gizmos::INTERNAL_set_matrix", "GUI::InternalRepaintEditorWindow", "GUIUtility::Internal_ExitGUI",
          "GUIUtility::UpdateUndoName", "LightProbeGroup::set_probePositions", "LightmapSettings::set_bakedColorSpace",
          "Mesh::Optimize", "RenderTexture::set_isPowerOfTwo", "NavMesh::AddOffMeshLinks", "NavMesh::RestoreNavMesh",
          "Physics::set_penetrationPenaltyForce", "AudioChorusFilter::set_feedback", "Animator::set_recorderStartTime",
          "Animator::set_recorderStopTime"}},
        {"ReturnFalseStub",
         {"Profiler::get_supported", "Profiler::get_enabled", "Profiler::get_enableBinaryLog", "CrashReport::RemoveReport",
          "WWW::enforceWebSecurityRestrictions", "Caching::DeleteFromCache", "Application::get_isEditor",
          "Application::get_webSecurityEnabled", "Debug::get_developerConsoleVisible", "Display::ActivateDisplayImpl",
          "SystemInfo::get_supportsAccelerometer", "SystemInfo::get_supportsGyroscope",
          "SystemInfo::get_supportsLocationService", "SystemInfo::get_supportsVibration", "Compass::get_enabled",
          "Gyroscope::getEnabled_Internal", "Input::get_compensateSensors", "Input::get_isGyroAvailable",
          "Input::get_multiTouchEnabled", "Animator::IsControlled"}},
        {"ReturnTrueStub",
         {"SystemInfo::get_supportsVertexPrograms", "LocationService::get_isEnabledByUser",
          "ProceduralMaterial::get_isSupported", "GUI::get_usePageScrollbars", "Camera::IsFiltered",
          "AnimatorOverrideController::ShouldHideDuplicateOriginalClips"}},
        {"ReturnZeroStub",
         {"Resources::LoadAssetAtPath", "Profiler::get_logFile", "Profiler::get_usedHeapSize",
          "Profiler::GetRuntimeMemorySize", "Profiler::GetMonoHeapSize", "Profiler::GetMonoUsedSize",
          "Application::get_streamedBytes", "LocationService::get_status", "Input::mainGyroIndex_Internal",
          "Input::get_accelerationEventCount", "Input::get_touchCount", "Input::get_deviceOrientation"}},
        {"ReturnFloatZeroStub",
         {"Gyroscope::getUpdateInterval_Internal", "Physics::get_penetrationPenaltyForce",
          "AudioChorusFilter::get_feedback"}},
        {"ReturnFloatOneStub", {"Application::GetStreamProgressForLevelByName"}},
        {"ReturnMinusOneStub", {"Caching::GetVersionFromCache"}},
    };
    return calls;
}

const std::map<std::string, Stub>& Stubs()
{
    // Needs an entry for each group of StubCalls(), as the test looks them up with at(), which
    // throws on an unknown key.
    static const std::map<std::string, Stub> stubs = {
        {"ReturnVoidStub", {NativeFunction(ReturnVoidStub), "void"}},
        {"ReturnFalseStub", {NativeFunction(ReturnFalseStub), "False"}},
        {"ReturnTrueStub", {NativeFunction(ReturnTrueStub), "True"}},
        {"ReturnZeroStub", {NativeFunction(ReturnZeroStub), "0"}},
        {"ReturnFloatZeroStub", {NativeFunction(ReturnFloatZeroStub), "0"}},
        {"ReturnFloatOneStub", {NativeFunction(ReturnFloatOneStub), "1"}},
        {"ReturnMinusOneStub", {NativeFunction(ReturnMinusOneStub), "-1"}},
    };
    return stubs;
}
} // namespace

// An instance call goes to the stub with a self the engine never bound, which
// the self rule would refuse; a null self stops in the runtime's own call
// wrapper (NullReferenceException) before any native function runs.
TEST_F(RegistrationOrder, EveryStubCallOfARegisteredTableAnswersItsConstantFromScriptsWhateverItsSelf)
{
    std::map<std::string, const void*> functions;
    for (const ReceivedCall& call : received)
        functions[call.name] = call.function;
    size_t checked = 0;
    for (const auto& [stubName, calls] : StubCalls())
    {
        const Stub& stub = Stubs().at(stubName);
        for (const char* shortName : calls)
        {
            const std::string name = std::string("ZarvoEngine.") + shortName;
            SCOPED_TRACE(name);
            auto function = functions.find(name);
            if (function == functions.end())
            {
                // Not described yet: its table must still be waiting.
                auto table = order.tableOf.find(name);
                ASSERT_NE(table, order.tableOf.end());
                // With no tables pending, this fails for any listed stub call that wasn't
                // registered.
                EXPECT_EQ(kPendingTables.count(order.tables[table->second].name), 1u);
                continue;
            }
            // Compares addresses, because a function of the call's own that returned the same
            // constant would pass the check of the answer alone.
            EXPECT_EQ(function->second, stub.function) << "not on " << stubName;
            const std::string className = ClassOf(name);
            // Skips the class and the two colons. "ZarvoEngine.Debug" has 17 characters, so the
            // method starts at 19; for a constructor this gives ".ctor".
            const std::string method = name.substr(className.size() + 2);
            MonoString* classArgument = Scripting::StringFromUTF8(className.c_str());
            MonoString* methodArgument = Scripting::StringFromUTF8(method.c_str());
            void* arguments[] = {classArgument, methodArgument};
            // A result of an object type reads null, of a number type 0.
            const std::string answer = CallString("InternalCallProbe", "Answer", arguments, 2);
            // Only the zero stub serves both objects and numbers, so "null" is accepted for it
            // alone and the other stubs must match their text exactly.
            if (!(stubName == std::string("ReturnZeroStub") && answer == "null"))
            {
                EXPECT_EQ(answer, stub.answer);
            }
            ++checked;
        }
    }
    // Calls skipped as pending aren't counted, so this keeps the test from passing after checking
    // next to nothing.
    EXPECT_GT(checked, 60u);
}
