// Seeds: asset files written by the data builder: the level of
// FuzzSupport/LevelSeeds.h, a main data file of settings managers, a level
// with a lit flare and one with animated objects, each in
// several stored formats (byte orders, with and without type trees, older
// format versions); and the built-in "zarvo default resources" as every game
// carries it (its shaders, textures, meshes and dynamic font), which the
// target loads, as a tool does, before any graphics device exists.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tools/DataBuilder/BuiltinResourceFiles.h"
#include "Tools/DataBuilder/Fonts/FontDescription.h"
#include "Tools/DataBuilder/Meshes/MeshDescription.h"
#include "Tools/DataBuilder/Textures/TextureDescription.h"
#include "fuzz/FuzzSupport/LevelSeeds.h"

#include <string>

namespace
{
// Builds the object graphs of the seed files and writes them out, with main as the driver. An Add
// function takes a builder and a file name, adds that file's objects and returns whether they
// passed CheckSeedObject; main hands these functions to WriteSeedVariants as callbacks. Objects
// are added under a key, and a field value such as "@lamp" refers to the object whose key is lamp,
// even if that object is added later. Results are gathered with &=, which still evaluates the call
// on its right, so a failure does not skip the later calls but does reach the exit code.
bool AddManagers(databuilder::DataBuilder& builder, const std::string& file)
{
    bool ok = true;
    // The class name doubles as the object's key, which works because no class is listed twice. No
    // field values are passed for these objects.
    for (const char* manager : {"PlayerSettings", "TimeManager", "InputManager", "TagManager", "BuildSettings",
                                "QualitySettings", "AudioManager", "PhysicsManager", "GraphicsSettings",
                                "NavMeshLayers", "NetworkManager", "Physics2DSettings", "RenderSettings",
                                "LightmapSettings", "NavMeshSettings", "SceneSettings", "TextAsset"})
        ok &= CheckSeedObject(builder, builder.AddObject(file, manager, manager));
    return ok;
}

// A lamp with a halo, a lens flare and a projector, and a light naming a flare
// whose image indices run past its layout's cells.
bool AddFlareLevel(databuilder::DataBuilder& builder, const std::string& file)
{
    // The index 4000000000 fits an unsigned 32-bit field but not a signed one, whose largest value
    // is 2147483647; read as signed it would be -294967296. The flare below lists this same
    // element twice.
    const nlohmann::json element = {{"m_ImageIndex", 4000000000u}, {"m_Position", 2.5}, {"m_Size", 40},
                                    {"m_Color", {1, 0.5, 0.25, 1}}, {"m_UseLightColor", true}, {"m_Rotate", true},
                                    {"m_Zoom", false}, {"m_Fade", true}};
    bool ok = CheckSeedObject(builder, builder.AddObject(file, "glare", "Flare",
                                                         {{"m_Name", "glare"},
                                                          {"m_TextureLayout", 3},
                                                          {"m_Elements", {element, element}},
                                                          {"m_UseFog", false}}));
    // Each pair holds a class number and a reference, and the number has to match the class the
    // referenced object is added with: 4 goes with lampTransform, a Transform, and 108 with
    // lampLight, a Light. The link runs both ways, so a new component needs a pair here and an
    // m_GameObject that names the lamp.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "lamp", "GameObject",
                                                     {{"m_Name", "Lamp"},
                                                      {"m_IsActive", true},
                                                      {"m_Component",
                                                       {{4, "@lampTransform"}, {108, "@lampLight"}, {122, "@lampHalo"},
                                                        {123, "@lampFlare"}, {119, "@lampProjector"},
                                                        {124, "@lampFlareLayer"}, {125, "@lampHaloLayer"}}}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "lampTransform", "Transform", {{"m_GameObject", "@lamp"}}));
    // The light asks for a halo and names the flare itself, while the lamp also carries separate
    // Halo and LensFlare components, so both ways of getting each effect are stored on one object.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "lampLight", "Light",
                                                     {{"m_GameObject", "@lamp"},
                                                      {"m_Enabled", true},
                                                      {"m_DrawHalo", true},
                                                      {"m_Flare", "@glare"}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "lampHalo", "Halo",
                                                     {{"m_GameObject", "@lamp"}, {"m_Enabled", true}, {"m_Size", 3}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "lampFlare", "LensFlare",
                                                     {{"m_GameObject", "@lamp"},
                                                      {"m_Enabled", true},
                                                      {"m_Flare", "@glare"},
                                                      {"m_Directional", true}}));
    // Near and far plane are both 1, which gives the projector a depth range of 1 - 1 = 0, the
    // edge case for a projection that divides by that range.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "lampProjector", "Projector",
                                                     {{"m_GameObject", "@lamp"},
                                                      {"m_Enabled", true},
                                                      {"m_Orthographic", true},
                                                      {"m_NearClipPlane", 1},
                                                      {"m_FarClipPlane", 1}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "lampFlareLayer", "FlareLayer",
                                                     {{"m_GameObject", "@lamp"}, {"m_Enabled", true}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "lampHaloLayer", "HaloLayer",
                                                     {{"m_GameObject", "@lamp"}, {"m_Enabled", true}}));
    return ok;
}
// A bobbing cube whose Animation plays its clip on load, culled by its
// renderer, and a second one that keeps an older clip list with a missing entry.
bool AddAnimatedLevel(databuilder::DataBuilder& builder, const std::string& file)
{
    // The clip is made as a live object, unlike the rest of the level, so that its curves and
    // event can be set through the class's own methods and not spelled out as stored fields.
    auto* clip = static_cast<AnimationClip*>(
        Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault));
    if (!clip)
        return false;
    // Reset has to come before the setters, or it could undo what they set.
    clip->Reset();
    clip->SetName("bob");
    clip->SetWrapMode(2);
    // The height goes 0, 1, 0 at times 0, 0.5 and 1, so it ends where it began and can repeat
    // without a jump.
    AnimationCurve height;
    height.AddKey(Keyframe(0, 0));
    height.AddKey(Keyframe(0.5f, 1));
    height.AddKey(Keyframe(1, 0));
    clip->SetCurve("", ClassID(Transform), PPtr<MonoScript>(), "localPosition.y", &height);
    AnimationCurve turn;
    turn.AddKey(Keyframe(0, 0));
    turn.AddKey(Keyframe(1, 0.7f));
    // This function adds no object named arm, so the curve has a path that matches nothing in the
    // level.
    clip->SetCurve("arm", ClassID(Transform), PPtr<MonoScript>(), "localRotation.y", &turn);
    // The curve that runs from 0 to 0.7 is used again on an on/off property, which therefore gets
    // fractional values between its keys.
    clip->SetCurve("", ClassID(MeshRenderer), PPtr<MonoScript>(), "m_Enabled", &turn);
    // The event falls at 0.5, the same moment as the top key of the height curve. The objects
    // added below carry no script component that could define a function called Top.
    AnimationEvent top;
    top.time = 0.5f;
    top.functionName = "Top";
    top.data = "up";
    clip->AddEvent(top);
    bool ok = CheckSeedObject(builder, builder.AddLiveObject(file, "bob", *clip));
    // The live clip is destroyed whether or not adding it succeeded, since ok only records the
    // result. From here on the level refers to it by its key, as "@bob".
    DestroyOneObject(clip);
    ok &= CheckSeedObject(builder, builder.AddObject(file, "bobber", "GameObject",
                                                     {{"m_Name", "Bobber"},
                                                      {"m_IsActive", true},
                                                      {"m_Component",
                                                       {{4, "@bobberTransform"}, {23, "@bobberRenderer"},
                                                        {111, "@bobberAnimation"}}}}));
    ok &= CheckSeedObject(builder,
                          builder.AddObject(file, "bobberTransform", "Transform", {{"m_GameObject", "@bobber"}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "bobberRenderer", "MeshRenderer",
                                                     {{"m_GameObject", "@bobber"}, {"m_Enabled", true}}));
    // The same clip is the default one and is also listed twice, so loading meets a duplicate
    // entry in the clip list.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "bobberAnimation", "Animation",
                                                     {{"m_GameObject", "@bobber"},
                                                      {"m_Enabled", 1},
                                                      {"m_Animation", "@bob"},
                                                      {"m_Animations", {"@bob", "@bob"}},
                                                      {"m_WrapMode", 2},
                                                      {"m_PlayAutomatically", true},
                                                      {"m_CullingType", 1}}));
    // Unlike the bobber, this object has no MeshRenderer, although the clip it names carries a
    // curve for one.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "idler", "GameObject",
                                                     {{"m_Name", "Idler"},
                                                      {"m_IsActive", true},
                                                      {"m_Component", {{4, "@idlerTransform"}, {111, "@idlerAnimation"}}}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "idlerTransform", "Transform", {{"m_GameObject", "@idler"}}));
    // It shares the bobber's clip but differs in its settings: no m_WrapMode is given,
    // m_AnimatePhysics is on, and the culling type is 3 where the bobber has 1.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "idlerAnimation", "Animation",
                                                     {{"m_GameObject", "@idler"},
                                                      {"m_Enabled", 1},
                                                      {"m_Animation", "@bob"},
                                                      {"m_Animations", {"@bob"}},
                                                      {"m_PlayAutomatically", true},
                                                      {"m_AnimatePhysics", true},
                                                      {"m_CullingType", 3}}));
    return ok;
}
bool WriteDefaultResources(const std::string& folder)
{
    // These calls take no builder, so what they install lives outside it. They run before the
    // built-in files are added and built.
    databuilder::InstallTextureDescriptions();
    databuilder::InstallMeshDescriptions();
    databuilder::InstallFontDescriptions();
    databuilder::DataBuilder builder;
    databuilder::AddBuiltinResourceFiles(builder);
    std::vector<UInt8> bytes;
    // On failure the builder's error text is printed and no seed is written, so a partly filled
    // buffer never reaches the folder.
    if (!builder.BuildFile(databuilder::kDefaultResourcesFile, bytes))
    {
        std::fprintf(stderr, "seeds: default resources: %s\n", builder.GetErrorText().c_str());
        return false;
    }
    // This file is written once, as built, and does not go through WriteSeedVariants like the
    // levels.
    return WriteSeed(folder, "default-resources", bytes.data(), bytes.size());
}
} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means a wrong argument count, 1 that at least one seed failed, and 0 that all
    // were written.
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = WriteSeedVariants(folder, "level0", AddSeedLevel);
    ok &= WriteSeedVariants(folder, "mainData", AddManagers);
    ok &= WriteSeedVariants(folder, "flares", AddFlareLevel);
    ok &= WriteSeedVariants(folder, "animated", AddAnimatedLevel);
    ok &= WriteDefaultResources(folder);
    return ok ? 0 : 1;
}
