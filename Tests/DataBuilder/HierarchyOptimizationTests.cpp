// An optimized character's description stripped of its bones: an arm (Rig /
// Shoulder turned a quarter about z / Elbow / Extra) with a skinned Skin on
// the shoulder, its elbow exposed.

#include "Tools/DataBuilder/HierarchyOptimization.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace
{
using json = nlohmann::json;

// The components are pairs of a number and an "@name" reference to another described object.
// References are plain names, so an object may be mentioned before it is added.
json GameObject(const std::string& name, json components)
{
    return {{"name", name}, {"class", "GameObject"}, {"fields", {{"m_Name", name}, {"m_Component", components}}}};
}

// The father is given as a game object's name and gets its "Transform" ending here, while the
// children are passed as finished references. The two sides of a link are not compared, so the
// caller has to keep them in agreement. The default rotation is the identity quaternion.
json Transform(const std::string& owner, const std::string& father, json children, json position,
               json rotation = {0, 0, 0, 1})
{
    json fields = {{"m_GameObject", "@" + owner}, {"m_LocalPosition", position}, {"m_LocalRotation", rotation},
                   {"m_Children", children}};
    // The root carries no m_Father key at all, rather than an empty reference.
    if (!father.empty())
        fields["m_Father"] = "@" + father + "Transform";
    return {{"name", owner + "Transform"}, {"class", "Transform"}, {"fields", fields}};
}

json Arm()
{
    // The sine and cosine of 45 degrees: the quaternion (0, 0, h, h) turns by 90 degrees about z.
    const double h = 0.70710678;
    // The refusal cases below pick objects by index: 1 is RigTransform, 2 rigAnimator, 4
    // ShoulderTransform and 6 ElbowTransform. An object added in between would move the damage to
    // another one, so additions belong at the end.
    json objects = json::array();
    objects.push_back(GameObject("Rig", {{4, "@RigTransform"}, {95, "@rigAnimator"}}));
    objects.push_back(Transform("Rig", "", {"@ShoulderTransform", "@SkinTransform"}, {0, 0, 0}));
    // "Shoulder/Elbow" is a path from the animator's object downwards. "Nowhere" matches no
    // object, and the description must still be accepted.
    objects.push_back({{"name", "rigAnimator"},
                       {"class", "Animator"},
                       {"fields", {{"m_GameObject", "@Rig"}}},
                       {"optimize", {{"exposed", {"Shoulder/Elbow", "Nowhere"}}}}});
    objects.push_back(GameObject("Shoulder", {{4, "@ShoulderTransform"}}));
    objects.push_back(Transform("Shoulder", "Rig", {"@ElbowTransform"}, {0, -1, 0}, {0, 0, h, h}));
    objects.push_back(GameObject("Elbow", {{4, "@ElbowTransform"}}));
    // This position is written with x, y and z keys where the others are lists, so both spellings
    // go through the optimizer.
    objects.push_back(Transform("Elbow", "Shoulder", {"@ExtraTransform"}, {{"x", 0}, {"y", 1}, {"z", 0}}));
    objects.push_back(GameObject("Extra", {{4, "@ExtraTransform"}}));
    // The empty list is spelled out because {} would make a JSON null here.
    objects.push_back(Transform("Extra", "Elbow", json::array(), {0, 0.5, 0}));
    objects.push_back(GameObject("Skin", {{4, "@SkinTransform"}, {137, "@skin"}}));
    objects.push_back(Transform("Skin", "Rig", json::array(), {0, 0, 0}));
    objects.push_back({{"name", "skin"},
                       {"class", "SkinnedMeshRenderer"},
                       {"fields",
                        {{"m_GameObject", "@Skin"},
                         {"m_Bones", {"@ShoulderTransform", "@ElbowTransform"}},
                         {"m_RootBone", "@ShoulderTransform"}}}});
    return json::array({{{"path", "level0"}, {"objects", objects}}});
}

// Returns a reference into files, good until the object list changes. An unknown name gives a
// shared null value, and reading a key from that constant null throws, so the test fails instead
// of passing on nothing.
const json& Named(const json& files, const std::string& name)
{
    static const json kNone;
    for (const json& object : files[0]["objects"])
        if (object.value("name", "") == name)
            return object;
    return kNone;
}

// The ASSERT lines leave only this helper, not the calling test. The size is checked before the
// loop reads by index, and the tolerance covers h being cut to eight digits.
void ExpectList(const json& value, std::initializer_list<double> expected)
{
    ASSERT_TRUE(value.is_array()) << value.dump();
    ASSERT_EQ(value.size(), expected.size()) << value.dump();
    size_t i = 0;
    for (double x : expected)
        EXPECT_NEAR(value[i++].get<double>(), x, 1e-6) << value.dump();
}

// Optimizes the undamaged arm and checks who is left, then the new parents, poses and renderer
// fields.
TEST(HierarchyOptimization, TheBonesGoTheExposedAndTheRenderersStayUnderTheRoot)
{
    json files = Arm();
    std::string error;
    ASSERT_TRUE(databuilder::OptimizeDescribedHierarchies(files, &error)) << error;
    std::set<std::string> names;
    for (const json& object : files[0]["objects"])
        names.insert(object.value("name", ""));
    // Shoulder and Extra are gone with their transforms. Elbow stays because it is exposed, Skin
    // because it carries a renderer.
    EXPECT_EQ(names, (std::set<std::string>{"Rig", "RigTransform", "rigAnimator", "Elbow", "ElbowTransform", "Skin",
                                            "SkinTransform", "skin"}));

    const json& animator = Named(files, "rigAnimator");
    // The instruction is used up, so it does not reach the written data as an unknown key.
    EXPECT_FALSE(animator.contains("optimize"));
    EXPECT_EQ(animator["fields"]["m_HasTransformHierarchy"], false);
    // The root's former children keep their places, the exposed follow.
    EXPECT_EQ(Named(files, "RigTransform")["fields"]["m_Children"], json({"@SkinTransform", "@ElbowTransform"}));

    const double h = 0.70710678;
    const json& elbow = Named(files, "ElbowTransform")["fields"];
    EXPECT_EQ(elbow["m_Father"], "@RigTransform");
    EXPECT_EQ(elbow["m_Children"], json::array());
    // The pose is now relative to Rig. The shoulder's quarter turn takes the elbow's (0, 1, 0) to
    // (-1, 0, 0), and adding the shoulder's (0, -1, 0) gives (-1, -1, 0). The elbow had no turn of
    // its own and ends with the shoulder's.
    ExpectList(elbow["m_LocalPosition"], {-1, -1, 0});
    ExpectList(elbow["m_LocalRotation"], {0, 0, h, h});

    const json& skin = Named(files, "SkinTransform")["fields"];
    // Skin stood at the origin and now has the pose of its root bone, the shoulder, relative to
    // Rig.
    ExpectList(skin["m_LocalPosition"], {0, -1, 0});
    ExpectList(skin["m_LocalRotation"], {0, 0, h, h});
    const json& renderer = Named(files, "skin")["fields"];
    // The list is emptied as a whole, although the elbow it named is still in the description.
    EXPECT_EQ(renderer["m_Bones"], json::array());
    EXPECT_TRUE(renderer["m_RootBone"].is_null());
}

TEST(HierarchyOptimization, ADescriptionItCannotFollowIsRefusedWithItsReason)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*damage)(json& objects);
        const char* reason;
    };
    const Case cases[] = {
        {"on another class", [](json& o) { o[1]["optimize"] = json::object(); }, "belongs on an Animator"},
        {"exposed not a list", [](json& o) { o[2]["optimize"]["exposed"] = "Elbow"; }, "a list of paths"},
        {"an unknown key", [](json& o) { o[2]["optimize"]["keep"] = true; }, "an object with \"exposed\""},
        {"a child naming nothing", [](json& o) { o[4]["fields"]["m_Children"] = {"@Nobody"}; },
         "names no described Transform"},
        {"a position of two numbers", [](json& o) { o[6]["fields"]["m_LocalPosition"] = {0, 1}; },
         "\"m_LocalPosition\" is a list of 3 numbers"},
        {"a game object without transform", [](json& o) { o[2]["fields"]["m_GameObject"] = "@Elsewhere"; },
         "has no described Transform"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that one damage does not carry over into the next.
        json files = Arm();
        c.damage(files[0]["objects"]);
        std::string error;
        EXPECT_FALSE(databuilder::OptimizeDescribedHierarchies(files, &error));
        // Only a part of the message is compared, which leaves its other wording free to change.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}
} // namespace
