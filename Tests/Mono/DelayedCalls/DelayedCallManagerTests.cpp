/*
 * Tests the queue of delayed calls: which pass runs a call, in what order, how repeats catch up,
 * and when a call's data is freed. Most calls go through the fixture's Call, which hands over a
 * heap string as the call's name; RecordCall notes that name when the call runs and FreeName notes
 * it again while deleting it. Comparing the two lists shows both the order of execution and that
 * each string is released once. Tests set the game time directly and run passes by hand, so due
 * times can be worked out exactly.
 */
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"

#include "Runtime/ObjectModel/Object/EditorExtension.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
// Both lists outlive a fixture, and destroying the manager in TearDown can still append cleanups.
// SetUp empties them for that reason.
std::vector<std::string> s_Calls;
std::vector<std::string> s_Cleanups;

// The user data of these calls is a heap string naming the call; cleanup frees it.
void RecordCall(Object*, void* userData)
{
    // The name is copied, since FreeName may delete the string as soon as the call is finished.
    s_Calls.push_back(*static_cast<std::string*>(userData));
}

// The name must be recorded before the delete, and the string must have come from new.
void FreeName(void* userData)
{
    s_Cleanups.push_back(*static_cast<std::string*>(userData));
    delete static_cast<std::string*>(userData);
}

// No test registers this callback. Its address serves as one that matches no waiting call.
void OtherCallback(Object*, void*)
{
}

// The two sides differ in type: the call's own data is a std::string, while the value to match is
// a C string. The comparison is case-sensitive, so "fire" does not find "Fire".
bool NameEquals(void* userData, void* matchData)
{
    return *static_cast<std::string*>(userData) == static_cast<const char*>(matchData);
}

class DelayedCallTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        calls = CreateManagerInSlot<DelayedCallManager>(kManagerSlotDelayedCallManager);
        target = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
        s_Calls.clear();
        s_Cleanups.clear();
    }
    // A test may have destroyed the manager already and set the pointer to null. Otherwise the
    // manager goes first, and its waiting calls release their strings then.
    void TearDown() override
    {
        if (calls)
            DestroyOneObject(calls);
        DestroyOneObject(target);
        DestroyOneObject(time);
    }

    // Ownership of the new string passes on with the request, even when the request is refused, so
    // a caller never frees it. Without an object the call belongs to the fixture's target.
    void Call(const char* name, float delay, DelayedCallMode mode, float repeatRate = 0.0f, Object* object = nullptr)
    {
        CallDelayed(&RecordCall, (object ? object : target)->GetInstanceID(), delay, new std::string(name),
                    repeatRate, &FreeName, mode);
    }
    // The next frame, at game time t.
    void Frame(double t)
    {
        // Update begins a new frame, which calls held for the next frame need; SetTime alone moves
        // the clock within the same one. Setting the time last makes t the time that the passes
        // see.
        time->Update();
        time->SetTime(t);
    }

    ManualClock clock;
    TimeManager* time = nullptr;
    DelayedCallManager* calls = nullptr;
    Object* target = nullptr;
};

typedef std::vector<std::string> Names;
} // namespace

TEST_F(DelayedCallTest, PassesRunOnlyDueCallsOfTheirModeInTimeThenRegistrationOrder)
{
    time->SetTime(10.0);
    Call("later", 0.5f, kRunDynamicFrameRate);
    Call("fixed", 0.2f, kRunAfterFixedStep);
    Call("first", 0.2f, kRunDynamicFrameRate);
    Call("second", 0.2f, kRunDynamicFrameRate);
    Call("now", 0.0f, kRunDynamicFrameRate);  // zero counts as one second ago: before everything due
    Call("end", 0.0f, kRunAtEndOfFrame);

    // At 10.0 both zero-delay calls count as due since 9.0, but "end" belongs to another mode and
    // is left waiting.
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls, Names({"now"}));

    time->SetTime(10.3);
    // At 10.3 "first" and "second" share the due time 10.2 and keep their registration order.
    // "fixed" is due then too but waits for its own pass, and "later", due at 10.5, is the one
    // call left at the end.
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls, Names({"now", "first", "second"}));
    calls->Update(kRunAtEndOfFrame);
    calls->Update(kRunAfterFixedStep);
    EXPECT_EQ(s_Calls, Names({"now", "first", "second", "end", "fixed"}));
    // One-shot calls free their data after running.
    EXPECT_EQ(s_Cleanups, s_Calls);
    EXPECT_EQ(calls->GetCallCount(), 1u);
}

namespace
{
// The inner call has no delay, so it is already due while the pass that made it is still running.
// That makes it a test of whether a pass picks up its own additions.
void RegisterFromInside(Object* object, void*)
{
    s_Calls.push_back("outer");
    CallDelayed(&RecordCall, object->GetInstanceID(), 0.0f, new std::string("inner"), 0.0f, &FreeName,
                kRunDynamicFrameRate);
}
} // namespace

TEST_F(DelayedCallTest, CallsRegisteredDuringAPassOrHeldForTheNextFrameWait)
{
    time->SetTime(1.0);
    // This call carries no user data, so it needs no cleanup function.
    CallDelayed(&RegisterFromInside, target->GetInstanceID(), 0.0f, nullptr, 0.0f, nullptr, kRunDynamicFrameRate);
    Call("nextFrame", 0.0f, kRunAfterUpdate | kWaitForNextFrame);

    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls, Names({"outer"}));  // "inner" is due, but was made in this pass
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls, Names({"outer", "inner"}));  // still the same frame: "nextFrame" waits

    Frame(1.02);
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls, Names({"outer", "inner", "nextFrame"}));
}

TEST_F(DelayedCallTest, CallsOfDestroyedObjectsAreDroppedWithTheirCleanupWhenDue)
{
    Object* doomed = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
    Call("orphan", 0.0f, kRunDynamicFrameRate, 0.0f, doomed);
    Call("repeating orphan", 0.0f, kRunDynamicFrameRate, 0.5f, doomed);
    // Both calls are already due when their object dies. The pass must skip the callbacks, run
    // each cleanup once and not schedule the repeating one again.
    DestroyOneObject(doomed);

    EXPECT_EQ(calls->GetCallCount(), 2u);  // not removed eagerly
    calls->Update(kRunAfterUpdate);
    EXPECT_TRUE(s_Calls.empty());
    EXPECT_EQ(s_Cleanups, Names({"orphan", "repeating orphan"}));
    EXPECT_EQ(calls->GetCallCount(), 0u);
}

TEST_F(DelayedCallTest, ARepeatingCallThatFellBehindCatchesUpOncePerPass)
{
    time->SetTime(1.0);
    Call("tick", 0.1f, kRunDynamicFrameRate, 0.1f);  // due 1.1, 1.2, ...
    time->SetTime(1.45);
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls.size(), 1u);  // alone, it is met once per pass
    // The fixed-step pass serves this call as well, so the three passes here account for 1.2, 1.3
    // and 1.4.
    calls->Update(kRunAfterFixedStep);
    calls->Update(kRunAfterUpdate);
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls.size(), 4u);  // 1.1, 1.2, 1.3, 1.4
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls.size(), 4u);  // next due at 1.5
    // A repeating call still needs its data for the next turn, so nothing is freed while it stays
    // registered.
    EXPECT_TRUE(s_Cleanups.empty());
}

TEST_F(DelayedCallTest, TwoRepeatingCallsWithTheSameRateAlternateAndCatchUpInOnePass)
{
    time->SetTime(1.0);
    Call("a", 0.1f, kRunDynamicFrameRate, 0.1f);
    Call("b", 0.1f, kRunDynamicFrameRate, 0.1f);
    time->SetTime(1.35);
    // Each call has three due times by 1.35: 1.1, 1.2 and 1.3. With two of them in the queue all
    // six turns run in a single pass, unlike a repeating call on its own.
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls, Names({"a", "b", "a", "b", "a", "b"}));
}

TEST_F(DelayedCallTest, RepeatingCallsWhoseTimeCannotMoveOnRunOncePerPass)
{
    // An infinite start, and two so far back that the rate is below their
    // float precision: each pass runs each once and ends. A NaN delay is no
    // delay.
    time->SetTime(10.0);
    Call("minus", -std::numeric_limits<float>::infinity(), kRunDynamicFrameRate, 1.0f);
    Call("far", -1e30f, kRunDynamicFrameRate, 1.0f);
    Call("also far", -1e30f, kRunDynamicFrameRate, 1.0f);
    Call("nan", std::numeric_limits<float>::quiet_NaN(), kRunDynamicFrameRate, 100.0f);
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls, Names({"minus", "far", "also far", "nan"}));
    // Adding 1.0 leaves minus infinity and -1e30 unchanged, so those three are due again. "nan"
    // was treated as a zero delay, due at 9.0, and its rate of 100 moves it to 109.0, far beyond
    // this pass.
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls, Names({"minus", "far", "also far", "nan", "minus", "far", "also far"}));
}

TEST_F(DelayedCallTest, ARepeatingCallWithZeroDelayStartsOneSecondInThePast)
{
    time->SetTime(5.0);
    Call("tick", 0.0f, kRunDynamicFrameRate, 0.1f);  // first due at 4.0
    int passes = 0;
    // A lone repeating call runs once per pass, so the loop goes on until a pass adds nothing. The
    // limit of 30 ends it even if the call never catches up.
    for (size_t before = 0; passes < 30; ++passes)
    {
        calls->Update(kRunAfterUpdate);
        if (s_Calls.size() == before)
            break;
        before = s_Calls.size();
    }
    // 4.0, 4.1, ..., 5.0 (float steps may land just past 5.0)
    EXPECT_GE(s_Calls.size(), 10u);
    EXPECT_LE(s_Calls.size(), 11u);
}

namespace
{
// The name is read before the cancel, because cancelling leads to FreeName deleting it. By the
// time the callback runs, the next turn of a repeating call is already queued, and that is the
// entry to be removed.
void CancelOwnInvoke(Object* object, void* userData)
{
    RecordCall(object, userData);
    GetDelayedCallManager()->CancelCallDelayed(object->GetInstanceID(), &CancelOwnInvoke, &NameEquals,
                                               const_cast<char*>("self"));
}
} // namespace

TEST_F(DelayedCallTest, CancellingFromInsideTheCallRemovesTheRepeatedCopy)
{
    time->SetTime(1.0);
    CallDelayed(&CancelOwnInvoke, target->GetInstanceID(), 0.0f, new std::string("self"), 0.01f, &FreeName,
                kRunDynamicFrameRate);
    Call("other", 0.0f, kRunDynamicFrameRate);
    calls->Update(kRunAfterUpdate);
    // After its first run at 0.0 the next turn would be due at 0.01, long before 1.0. A surviving
    // copy would therefore show up as a second "self" in this pass. Its string, shared by both
    // turns, must be freed just once.
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(s_Calls, Names({"self", "other"}));
    EXPECT_EQ(s_Cleanups, Names({"self", "other"}));
    EXPECT_EQ(calls->GetCallCount(), 0u);
}

TEST_F(DelayedCallTest, QueriesAndCancellationsMatchObjectCallbackAndData)
{
    Object* other = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
    Call("Fire", 2.0f, kRunDynamicFrameRate);
    Call("Reload", 2.0f, kRunDynamicFrameRate);
    Call("Fire", 2.0f, kRunDynamicFrameRate, 0.0f, other);

    EXPECT_TRUE(calls->HasDelayedCall(target->GetInstanceID(), &RecordCall, &NameEquals, const_cast<char*>("Fire")));
    EXPECT_FALSE(calls->HasDelayedCall(target->GetInstanceID(), &RecordCall, &NameEquals, const_cast<char*>("fire")));
    EXPECT_FALSE(calls->HasDelayedCall(target->GetInstanceID(), &OtherCallback));

    // Object, callback and data must all match, so the other object's "Fire" stays although its
    // name is the same. Leaving out the comparison, as the next query does, accepts any data.
    calls->CancelCallDelayed(target->GetInstanceID(), &RecordCall, &NameEquals, const_cast<char*>("Fire"));
    EXPECT_EQ(s_Cleanups, Names({"Fire"}));
    EXPECT_TRUE(calls->HasDelayedCall(other->GetInstanceID(), &RecordCall));

    // A call is removed if it uses either of the two callbacks. OtherCallback matches nothing
    // here, so "Reload" goes because of RecordCall, and the other object's call is again
    // untouched.
    calls->CancelCallDelayed2(target->GetInstanceID(), &OtherCallback, &RecordCall);
    EXPECT_EQ(s_Cleanups, Names({"Fire", "Reload"}));

    calls->ClearAll();
    EXPECT_EQ(s_Cleanups, Names({"Fire", "Reload", "Fire"}));
    EXPECT_EQ(calls->GetCallCount(), 0u);
    // Cancelling and clearing run the cleanups but never the callbacks.
    EXPECT_TRUE(s_Calls.empty());
    DestroyOneObject(other);
}

TEST_F(DelayedCallTest, DestroyingTheManagerRunsTheCleanupsOfWaitingCalls)
{
    Call("pending", 5.0f, kRunDynamicFrameRate);
    DestroyOneObject(calls);
    // Cleared so that TearDown does not destroy the manager a second time.
    calls = nullptr;
    EXPECT_EQ(s_Cleanups, Names({"pending"}));
    EXPECT_EQ(GetDelayedCallManager(), nullptr);
    // Without a manager a request is refused, logged, and its data freed.
    Call("refused", 0.0f, kRunDynamicFrameRate);
    EXPECT_EQ(s_Cleanups, Names({"pending", "refused"}));
    EXPECT_TRUE(LogContains("DelayedCallManager"));
}
