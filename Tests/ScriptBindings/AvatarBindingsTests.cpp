// Avatars built and queried by scripts, and the managed records the builder
// reads in place laid out as the native copy expects.

#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/ScriptBindings/AvatarRecords.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace
{
class AvatarBindings : public BindingScriptsTest
{
protected:
    std::string Call(const char* method)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "AvatarScripts", method);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    // A field's offset in the managed value (the runtime counts from a boxed value's two-word header).
    static size_t OffsetOf(MonoClass* klass, const char* field)
    {
        MonoClassField* found = mono_class_get_field_from_name(klass, field);
        EXPECT_NE(found, nullptr) << field;
        return found ? mono_field_get_offset(found) - 2 * sizeof(void*) : 0;
    }
};
} // namespace

TEST_F(AvatarBindings, TheManagedRecordsHaveTheNativeLayout)
{
    MonoImage* engine = manager->GetAssemblyImage(0);
    MonoClass* humanBone = mono_class_from_name(engine, "ZarvoEngine", "HumanBone");
    MonoClass* skeletonBone = mono_class_from_name(engine, "ZarvoEngine", "SkeletonBone");
    MonoClass* description = mono_class_from_name(engine, "ZarvoEngine", "HumanDescription");
    ASSERT_TRUE(humanBone && skeletonBone && description);
    EXPECT_EQ(static_cast<size_t>(Scripting::GetArrayElementSize(humanBone)), sizeof(ScriptHumanBone));
    EXPECT_EQ(static_cast<size_t>(Scripting::GetArrayElementSize(skeletonBone)), sizeof(ScriptSkeletonBone));
    EXPECT_EQ(OffsetOf(humanBone, "m_HumanName"), offsetof(ScriptHumanBone, humanName));
    EXPECT_EQ(OffsetOf(humanBone, "limit"), offsetof(ScriptHumanBone, limit));
    EXPECT_EQ(OffsetOf(skeletonBone, "rotation"), offsetof(ScriptSkeletonBone, rotation));
    EXPECT_EQ(OffsetOf(skeletonBone, "transformModified"), offsetof(ScriptSkeletonBone, transformModified));
    EXPECT_EQ(OffsetOf(description, "skeleton"), offsetof(ScriptHumanDescription, skeleton));
    EXPECT_EQ(OffsetOf(description, "feetSpacing"), offsetof(ScriptHumanDescription, feetSpacing));
    MonoClass* limit = mono_class_from_name(engine, "ZarvoEngine", "HumanLimit");
    EXPECT_EQ(OffsetOf(limit, "m_UseDefaultValues"), offsetof(ScriptHumanLimit, useDefaultValues));
}

TEST_F(AvatarBindings, ScriptsBuildHumanAndGenericAvatarsAndAFailedBuildLogsWhy)
{
    const std::string answer = Call("Build");
    // Valid and human, a hips collider, the left upper leg's frame running 0.425 to the knee.
    EXPECT_EQ(answer.substr(0, answer.find('|')).substr(0, 22), "True True True 0.4250 ");
    EXPECT_EQ(answer.substr(answer.find('|')), "|True False|True False|null refused");
    EXPECT_EQ(CountLogged("AvatarBuilder 'Root': Required human bone 'Hips' not found"), 1);
}
