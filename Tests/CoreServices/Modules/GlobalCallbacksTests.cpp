// The fixed callback lists, the matrix stacks behind the scripts'
// GL.PushMatrix and PopMatrix, and the wind-zone list.
#include "Runtime/CoreServices/Math/MatrixStack.h"
#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/CoreServices/Modules/WindZoneList.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Each callback appends its letter, so the string records both which ones ran and in what order.
// It is shared and must be cleared before each Invoke that is compared.
std::string s_Calls;
void CallA() { s_Calls += "a"; }
void CallB() { s_Calls += "b"; }
void CallC() { s_Calls += "c"; }

// Puts x at row 0, column 3, the element the stack test reads back to tell the matrices apart.
Matrix4x4f Translation(float x)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(x, 0, 0));
    return m;
}
} // namespace

TEST(FixedCallbackArray, SlotsRunInOrderADuplicateTakesTwoAndASeventhIsRefusedWithAnError)
{
    FixedCallbackArray list;
    StartLogCapture();
    // Six registrations fill the list and CallC, the seventh, is turned away, so it is missing
    // from the calls below.
    for (FixedCallbackArray::Callback callback : {&CallA, &CallB, &CallA, &CallB, &CallA, &CallB, &CallC})
        list.Register(callback);
    EXPECT_EQ(CountLogEntries(LogType_Error, "A callback list is full"), 1);
    s_Calls.clear();
    list.Invoke();
    EXPECT_EQ(s_Calls, "ababab");
    // One unregister clears every slot of the function; the freed slot takes the next one.
    list.Unregister(&CallA);
    list.Register(&CallC);
    s_Calls.clear();
    list.Invoke();
    // Removing CallA empties the first, third and fifth slots. CallC lands in the first, and the
    // two still empty are skipped.
    EXPECT_EQ(s_Calls, "cbbb");
    EXPECT_FALSE(GetGlobalCallbacks().levelLoaded.Contains(&CallA));
}

TEST(MatrixStack, FifteenSavesComeBackInReverseAndTheTopAfterAPushIsThePushedMatrix)
{
    MatrixStack stack;
    StartLogCapture();
    for (int i = 1; i <= 16; ++i)
    {
        stack.Push(Translation(float(i)));
        if (i < 16)
        {
            EXPECT_EQ(stack.Top().Get(0, 3), float(i)) << i;
        }
    }
    EXPECT_EQ(CountLogEntries(LogType_Error, "Matrix stack full depth reached"), 1);
    EXPECT_EQ(stack.GetDepth(), 16);
    // The sixteenth push logs the error but still counts as a level, so the first pop uncovers
    // matrix 15. Fifteen pops end on matrix 1, without reaching the empty stack.
    for (int i = 15; i >= 1; --i)
    {
        stack.Pop();
        EXPECT_EQ(stack.Top().Get(0, 3), float(i)) << i;
    }
    EXPECT_EQ(CountLogEntries(LogType_Error, "Matrix stack empty"), 0);

    MatrixStack fresh;
    fresh.Pop();
    EXPECT_EQ(CountLogEntries(LogType_Error, "Matrix stack empty"), 1);
    EXPECT_TRUE(fresh.Top().IsIdentity());
}

TEST(WindZoneList, ZonesListInActivationOrderAndAGoneZoneLeavesIt)
{
    WindZoneList& zones = GetWindZoneList();
    ASSERT_TRUE(zones.empty());
    // Made-up addresses serve as identities: the test compares these pointers and never reads a
    // zone through them.
    WindZone* const a = reinterpret_cast<WindZone*>(0x10);
    WindZone* const b = reinterpret_cast<WindZone*>(0x20);
    IntrusiveListNode<WindZone> first(a);
    {
        // The inner scope ends this node's life while it is still listed; its destruction must
        // unlink it, leaving only the first.
        IntrusiveListNode<WindZone> second(b);
        zones.push_back(first);
        zones.push_back(second);
        std::vector<WindZone*> listed;
        for (WindZone& zone : zones)
            listed.push_back(&zone);
        EXPECT_EQ(listed, (std::vector<WindZone*>{a, b}));
    }
    EXPECT_EQ(&*zones.begin(), a);
    first.RemoveFromList();
    EXPECT_TRUE(zones.empty());
    EXPECT_FALSE(first.IsInList());
}
