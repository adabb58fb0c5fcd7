/*
 * Checks how modules announce themselves and how their callbacks are then run. A module sets a
 * registration function in a static table; the first request for internal calls runs those
 * functions, which hand over pairs of class and internal-call callbacks, and then runs the
 * matching half of each pair. A later request for classes uses the pairs already collected. The
 * interface slots are separate: plain global pointers that a module sets and clears.
 */
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/CoreServices/Modules/TerrainInterface.h"

#include <gtest/gtest.h>

#include <string>

// Defined by the class registry; the module table only passes it through.
struct ClassRegistrationContext
{
    int unused;
};

namespace
{
std::string s_RegistrationCalls;

void NavigationClasses(ClassRegistrationContext&) { s_RegistrationCalls += "navClasses "; }
void NavigationCalls() { s_RegistrationCalls += "navCalls "; }
void AudioCalls() { s_RegistrationCalls += "audioCalls "; }

void RegisterNavigationModule()
{
    s_RegistrationCalls += "registerNav ";
    RegisterModuleCallbacks({NavigationClasses, NavigationCalls});
}

void RegisterAudioModule()
{
    s_RegistrationCalls += "registerAudio ";
    // The null class callback marks a module without classes; the class pass has to skip it.
    RegisterModuleCallbacks({nullptr, AudioCalls});
}
} // namespace

TEST(ModuleRegistration, InternalCallsBeforeClassesStillRegisterTheModulesFirstAndOnce)
{
    // Announced out of order: the fixed module order decides.
    SetStaticModuleRegistration(kStaticModuleAudio, RegisterAudioModule);
    SetStaticModuleRegistration(kStaticModuleNavigation, RegisterNavigationModule);
    RegisterAllModuleInternalCalls();
    EXPECT_EQ(s_RegistrationCalls, "registerNav registerAudio navCalls audioCalls ");
    EXPECT_EQ(GetRegisteredModuleCount(), 2);

    s_RegistrationCalls.clear();
    ClassRegistrationContext context{};
    RegisterAllModuleClasses(context);
    // Neither register function shows up again, so the class pass reused the earlier registration.
    EXPECT_EQ(s_RegistrationCalls, "navClasses ");
}

TEST(ModuleRegistrationDeathTest, AnEleventhModuleStopsTheProcess)
{
    // Pairs of null callbacks still take up a slot each, so these fill the table and the next one
    // ends the process.
    for (int i = 0; i < kMaxModuleCallbacks; ++i)
        RegisterModuleCallbacks({nullptr, nullptr});
    EXPECT_DEATH(RegisterModuleCallbacks({nullptr, nullptr}), "more than 10 modules registered");
}

TEST(ModuleInterfaces, SlotsAreEmptyUntilTheirModuleSetsThem)
{
    EXPECT_EQ(GetPhysicsInterface(), nullptr);
    EXPECT_EQ(GetRaycastInterface(), nullptr);
    EXPECT_FALSE(TerrainInterface::IsInstalled());
    EXPECT_EQ(GetAudioInterface(), nullptr);
    EXPECT_EQ(GetAnimationInterface(), nullptr);
    EXPECT_EQ(GetLegacyAnimationInterface(), nullptr);
    EXPECT_EQ(GetFrameTimingInterface(), nullptr);

    // Only the address of this integer is used, as a distinct pointer to compare; nothing is
    // called through it.
    int physicsStandIn = 0;
    auto* physics = reinterpret_cast<PhysicsModuleInterface*>(&physicsStandIn);
    SetPhysicsInterface(physics);
    EXPECT_EQ(GetPhysicsInterface(), physics);
    // The slot outlives this test, so it must not keep pointing at a local variable.
    SetPhysicsInterface(nullptr);
    EXPECT_EQ(GetPhysicsInterface(), nullptr);
}
