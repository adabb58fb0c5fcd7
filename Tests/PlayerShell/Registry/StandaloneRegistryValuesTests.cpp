/*
 * Writes settings through the registry functions and reads them back, pinning down that booleans
 * are stored as the text yes or no, that other text falls back to the caller's default, and that a
 * user's value hides the machine's.
 */
#include "Runtime/PlayerShell/Registry/StandaloneRegistryValues.h"

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Tests/PlayerShell/TestSupport/RegistryFixture.h"

class StandaloneRegistryValues : public RegistryFixture
{
};

TEST_F(StandaloneRegistryValues, YesAndNoAreTheOnlyBooleans)
{
    EXPECT_TRUE(ReadRegistryBool("StandaloneStatsDone", true));  // absent: the default
    ASSERT_TRUE(WriteRegistryBool("StandaloneStatsDone", true));
    EXPECT_EQ(ReadRegistryString("StandaloneStatsDone"), "yes");
    EXPECT_TRUE(ReadRegistryBool("StandaloneStatsDone", false));
    ASSERT_TRUE(WriteRegistryBool("StandaloneStatsDone", false));
    EXPECT_FALSE(ReadRegistryBool("StandaloneStatsDone", true));

    // Each text is read with both defaults, since a single read could not tell a fallback from a
    // parsed value: "1" read with a default of true would pass either way.
    for (const char* text : {"Yes", "yes ", "1", "true"})
    {
        ASSERT_TRUE(WriteRegistryString("Answer", text));
        EXPECT_TRUE(ReadRegistryBool("Answer", true)) << text;
        EXPECT_FALSE(ReadRegistryBool("Answer", false)) << text;
    }
}

TEST_F(StandaloneRegistryValues, ReadsTheUserThenTheMachine)
{
    FillReadOnlyHive(HKEY_LOCAL_MACHINE, "machine",
                     [] { WriteText(HKEY_CURRENT_USER, kStandaloneRegistryKey, "Shared", "machine"); });
    EXPECT_EQ(ReadRegistryString("Shared"), "machine");
    ASSERT_TRUE(WriteRegistryString("Shared", "user"));
    EXPECT_EQ(ReadRegistryString("Shared"), "user");
    // Values of other kinds count as absent.
    WriteDword(HKEY_CURRENT_USER, kStandaloneRegistryKey, "Number", 1);
    EXPECT_EQ(ReadRegistryString("Number"), "");
}
