/*
 * Checks the registry of classes against the table it is filled from: names, IDs, base classes,
 * abstract flags and derivation. Lookups are tried with known, unknown and out-of-range IDs, and
 * registration with clashing ones. The callback test relies on the order initialise,
 * post-initialise, cleanup, and on cleanup emptying the callback table, so its steps cannot be
 * rearranged.
 */
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"

#include <vector>

namespace
{
// Copies the IDs into a standard vector so that the tests can compare them with a literal list.
// The order is left as the registry gives it.
std::vector<int> Collect(int baseClassID, bool skipAbstract)
{
    dynamic_array<int> ids;
    ClassRegistry::CollectDerivedClassIDs(baseClassID, ids, skipAbstract);
    return std::vector<int>(ids.begin(), ids.end());
}
} // namespace

TEST_F(ObjectModelTest, EveryClassOfTheTableIsRegisteredWithItsNameBaseAndFlag)
{
    EXPECT_EQ(ClassRegistry::GetRegisteredClassCount(), 159);
    for (const ClassTableEntry& entry : kClassTable)
    {
        const ClassInfo* info = ClassRegistry::FindClassInfo(entry.classID);
        ASSERT_NE(info, nullptr) << entry.name;
        EXPECT_EQ(info->name, entry.name);
        EXPECT_EQ(info->isAbstract, entry.isAbstract) << entry.name;
        EXPECT_EQ(ClassRegistry::FindClassID(entry.name), entry.classID);
        // A negative base ID in the table marks a class without a base, which the registry shows
        // as a null base pointer.
        if (entry.baseClassID < 0)
            EXPECT_EQ(info->base, nullptr);
        else
            EXPECT_EQ(info->base, ClassRegistry::FindClassInfo(entry.baseClassID)) << entry.name;
        // Derivation includes the class itself and leads back to ID 0 for each entry of the table.
        EXPECT_TRUE(ClassRegistry::IsDerivedFrom(entry.classID, 0)) << entry.name;
        EXPECT_TRUE(ClassRegistry::IsDerivedFrom(entry.classID, entry.classID)) << entry.name;
    }
    // Object: no factory, abstract, no base; a class whose code is linked has its size.
    const ClassInfo* object = ClassRegistry::FindClassInfo(0);
    EXPECT_EQ(object->factory, nullptr);
    EXPECT_GT(object->size, 0);
    EXPECT_EQ(ClassRegistry::FindClassInfo(ClassID(EditorExtension))->size, static_cast<int>(sizeof(EditorExtension)));
    // A class whose subsystem is not part of this program is known, but cannot be made.
    EXPECT_EQ(ClassRegistry::FindClassInfo(ClassID(Camera))->factory, nullptr);
}

// Derivation is tested in both directions, through several levels and with IDs that name no class.
// Such IDs derive from nothing, not even from 0, and a number too large for the table is answered
// with false.
TEST_F(ObjectModelTest, DerivationAndLookupsAnswerAsTheTableSays)
{
    struct Derivation
    {
        int derived, base;
        bool expected;
    };
    const Derivation derivations[] = {
        {4, 2, true},      // Transform from Component
        {2, 4, false},
        {224, 4, true},    // RectTransform from Transform
        {224, 2, true},
        {81, 180, true},   // AudioListener from AudioBehaviour, whose ID is larger
        {81, 8, true},
        {89, 27, true},    // Cubemap from Texture through Texture2D
        {1, 2, false},     // GameObject is no Component
        {7, 0, false},     // 7 is not a class
        {0, 7, false},
        {-1, 0, false},
        {236, 0, false},   // beyond the matrix
        {4, 4000, false},
    };
    for (const Derivation& d : derivations)
        EXPECT_EQ(ClassRegistry::IsDerivedFrom(d.derived, d.base), d.expected) << d.derived << " from " << d.base;

    EXPECT_EQ(ClassRegistry::GetBaseClassID(130), 18);
    // The root and an unknown ID both answer 0. To tell them apart a caller needs FindClassInfo,
    // which returns null for the unknown one.
    EXPECT_EQ(ClassRegistry::GetBaseClassID(0), 0);
    EXPECT_EQ(ClassRegistry::GetBaseClassID(7), 0);

    EXPECT_EQ(ClassRegistry::FindClassID("Camera"), 20);
    EXPECT_EQ(ClassRegistry::FindClassID("camera"), -1);
    EXPECT_EQ(ClassRegistry::FindClassID(""), -1);
    EXPECT_EQ(ClassRegistry::FindClassID(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(ClassRegistry::FindClassID(EngineString("RectTransform")), 224);
    EXPECT_EQ(ClassRegistry::GetClassName(20), "Camera");
    EXPECT_EQ(ClassRegistry::GetClassName(7), "");
    // Compares addresses: the name is returned by reference, and unknown IDs share a single empty
    // string.
    EXPECT_EQ(&ClassRegistry::GetClassName(7), &ClassRegistry::GetClassName(-5));
    EXPECT_EQ(ClassRegistry::FindClassInfo(7), nullptr);
}

TEST_F(ObjectModelTest, CollectingDerivedClassesFollowsClassIDOrder)
{
    // Class 25 is abstract and so missing from the first list. The second list has it in its place
    // by number, which shows that the base is part of its own result.
    EXPECT_EQ(Collect(25, true), (std::vector<int>{23, 26, 96, 120, 137, 161, 199, 212}));
    EXPECT_EQ(Collect(25, false), (std::vector<int>{23, 25, 26, 96, 120, 137, 161, 199, 212}));
    EXPECT_EQ(Collect(224, false), (std::vector<int>{224}));
    EXPECT_EQ(Collect(0, false).size(), 159u);
    EXPECT_TRUE(Collect(7, false).empty());
}

TEST_F(ObjectModelTest, AddingAClassTwiceKeepsTheFirstRecord)
{
    const ClassInfo* first = ClassRegistry::FindClassInfo(ClassID(Camera));
    // The second call differs in base, name and size. It returns the existing record unchanged,
    // and the rejected name cannot be looked up either.
    const ClassInfo* again = ClassRegistry::AddClass(ClassID(Camera), 2, "NotACamera", 1, nullptr, true);
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->name, "Camera");
    EXPECT_EQ(ClassRegistry::FindClassID("NotACamera"), -1);

    StartLogCapture();
    // 4096 is the first ID past the permitted range 0..4095, and -3 lies below it. Both give null
    // and a message.
    EXPECT_EQ(ClassRegistry::AddClass(4096, 0, "TooLarge", 8, nullptr, false), nullptr);
    EXPECT_EQ(ClassRegistry::AddClass(-3, 0, "Negative", 8, nullptr, false), nullptr);
    EXPECT_TRUE(LogContains("outside 0..4095"));
}

namespace
{
int s_ReplacedRuns = 0;
// Does nothing; it is there to be replaced, so the later callback can be told from the earlier
// one.
void FirstInitialize()
{
}
void ReplacementInitialize()
{
    ++s_ReplacedRuns;
}
} // namespace

// Classes 2 and 4 log their ID when initialised and the negated ID on cleanup, so one log shows
// both the order and the number of runs.
TEST_F(ObjectModelTest, PhaseCallbacksRunInClassIDOrderAndTheCleanupRunEmptiesTheTable)
{
    // Set beyond the table's IDs, so the clash message has a class of its own.
    StartLogCapture();
    ClassRegistry::SetClassCallbacks(300, nullptr, FirstInitialize, nullptr, nullptr);
    EXPECT_FALSE(LogContains("ClassID: 300 is already registered"));
    // A second registration for the same ID is reported but still takes effect: the run below
    // calls the replacement.
    ClassRegistry::SetClassCallbacks(300, nullptr, ReplacementInitialize, nullptr, nullptr);
    EXPECT_TRUE(LogContains("ClassID: 300 is already registered. ClassID's have to be unique"));

    ClassCallbackLog().clear();
    ClassRegistry::RunInitializeCallbacks();
    EXPECT_EQ(ClassCallbackLog(), (std::vector<int>{2, 4}));
    EXPECT_EQ(s_ReplacedRuns, 1);
    // A second start-up in the process (a tool's, then the player's) initialises no class twice.
    ClassRegistry::RunInitializeCallbacks();
    EXPECT_EQ(ClassCallbackLog(), (std::vector<int>{2, 4}));
    EXPECT_EQ(s_ReplacedRuns, 1);

    ClassRegistry::RunPostInitializeCallbacks();
    // The size is still 2, so the post-initialise phase adds nothing to the log.
    EXPECT_EQ(ClassCallbackLog().size(), 2u);

    ClassRegistry::RunCleanupCallbacks();
    // Cleanup also goes by ascending ID, 2 before 4, and not in reverse of the initialisation.
    EXPECT_EQ(ClassCallbackLog(), (std::vector<int>{2, 4, -2, -4}));
    ClassRegistry::RunCleanupCallbacks();
    ClassRegistry::RunInitializeCallbacks();
    // After the cleanup the callbacks are gone, so neither a second cleanup nor a new
    // initialisation adds to the 4 entries.
    EXPECT_EQ(ClassCallbackLog().size(), 4u);
}

TEST(ClassTable, ConstantsComeFromTheTable)
{
    // These checks are made at compile time, so the table and its lookups must stay usable in
    // constant expressions.
    static_assert(ClassID(Transform) == 4 && ClassID(RectTransform) == 224 && ClassID(WheelJoint2D) == 235);
    static_assert(TestTransform::GetClassIDStatic() == 4);
    // ID 0 is a valid entry, so a lookup must not take 0 to mean that nothing was found.
    static_assert(!ClassTableContains(7) && ClassTableContains(0));
    EXPECT_STREQ(TestMeshRenderer::GetClassStringStatic(), "MeshRenderer");
    EXPECT_TRUE(TestRenderer::IsAbstractStatic());
    EXPECT_EQ(ClassTableFind(130)->baseClassID, 18);
    EXPECT_EQ(ClassTableFind(1000), nullptr);
}
