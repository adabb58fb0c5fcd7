// The Animator's script calls on an animator without controller, its name
// hashes, and the managed query records laid out as the native ones.

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Sets what scripts see of the animator against what native code computes. Record sizes are read
// straight from the engine image through Mono, while hashes and defaults come back from static
// methods of AnimatorScripts as one string, compared whole.
class AnimatorBindings : public BindingScriptsTest
{
protected:
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "AnimatorScripts", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
};
} // namespace

TEST_F(AnimatorBindings, TheManagedRecordsHaveTheNativeSizes)
{
    // Image 0 holds the engine's own classes; the test scripts are in image 2.
    MonoImage* engine = manager->GetAssemblyImage(0);
    // The native records (Runtime/Animator/Component/Animator.h) assert the same sizes.
    for (const auto& [name, size] : {std::pair<const char*, size_t>{"AnimatorStateInfo", 24},
                                     {"AnimatorTransitionInfo", 12},
                                     {"AnimationInfo", 8}})
    {
        MonoClass* klass = mono_class_from_name(engine, "ZarvoEngine", name);
        // A missing class ends the test here, before its size is asked for.
        ASSERT_NE(klass, nullptr) << name;
        EXPECT_EQ(static_cast<size_t>(Scripting::GetArrayElementSize(klass)), size) << name;
    }
}

TEST_F(AnimatorBindings, NamesHashAsTheirUTF8BytesWhicheverPathTheyTake)
{
    // The casts to int32_t make a CRC with its top bit set print as a negative number. The three
    // names have one-, two- and three-byte characters, and the literal is split before "e" because
    // the hex escape would otherwise swallow that letter.
    const std::string expected = "0 0 " + std::to_string(static_cast<int32_t>(ComputeCRC32String("Speed"))) + " " +
                                 std::to_string(static_cast<int32_t>(ComputeCRC32String("Gr\xc3\xbc\xc3\x9f" "e"))) +
                                 " " +
                                 std::to_string(static_cast<int32_t>(ComputeCRC32String("\xe6\xad\xa9\xe3\x81\x8f")));
    EXPECT_EQ(Call("Hashes"), expected);
}

TEST_F(AnimatorBindings, AnAnimatorWithoutControllerAnswersDefaultsAndSaysNothing)
{
    EXPECT_EQ(Call("Unbound"), "0 0 False False 0 1 0 0 0 0 False Not initialized (0.0, 0.0, 0.0) False Normal "
                               "AlwaysAnimate True");
    // Layer questions without a controller must not be reported as bad indices.
    EXPECT_EQ(CountLogged("Invalid Layer Index"), 0);
}
