#pragma once
// What the seed programs of the asset-file and level-load targets share: a
// level of game objects (a hierarchy, components of several kinds (culling's
// LOD group, occlusion area and portal, a camera's sky among them), a game
// object stored without its Transform, a Transform listed by its parent but not
// by its game object, a text mesh with its static font), and the writing of a described file in several stored
// formats (byte orders, with and without type trees, older format versions).
//
//   bool ok = WriteSeedVariants(folder, "level0", AddSeedLevel);   // level0-v9, level0-v9-big, ...

#include "Tools/DataBuilder/DataBuilder.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

// False (with the builder's reason on standard error) when the object was refused.
inline bool CheckSeedObject(databuilder::DataBuilder& builder, const void* added)
{
    if (!added)
        std::fprintf(stderr, "seeds: %s\n", builder.GetErrorText().c_str());
    return added != nullptr;
}

inline bool AddSeedLevel(databuilder::DataBuilder& builder, const std::string& file)
{
    bool ok = CheckSeedObject(
        builder, builder.AddObject(file, "hero", "GameObject",
                                   {{"m_Name", "Hero"},
                                    {"m_Layer", 8},
                                    {"m_Tag", 5},
                                    {"m_IsActive", true},
                                    {"m_Component", {{4, "@heroTransform"}, {65, "@heroBox"}, {54, "@heroBody"}}}}));
    ok &= CheckSeedObject(
        builder, builder.AddObject(
                     file, "heroTransform", "Transform",
                     {{"m_GameObject", "@hero"}, {"m_LocalPosition", {1, 2, 3}}, {"m_Children", {"@swordTransform"}}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "heroBox", "BoxCollider", {{"m_GameObject", "@hero"}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "heroBody", "Rigidbody", {{"m_GameObject", "@hero"}}));
    ok &= CheckSeedObject(
        builder,
        builder.AddObject(file, "sword", "GameObject",
                          {{"m_Name", "Sword"}, {"m_IsActive", true}, {"m_Component", {{4, "@swordTransform"}}}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "swordTransform", "Transform",
                                                     {{"m_GameObject", "@sword"}, {"m_Father", "@heroTransform"}}));
    ok &= CheckSeedObject(
        builder,
        builder.AddObject(file, "bare", "GameObject",
                          {{"m_Name", "Bare"},
                           {"m_IsActive", true},
                           {"m_Component", {{33, "@bareMesh"}, {135, "@bareSphere"}, {23, "@bareRenderer"}}}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "bareMesh", "MeshFilter", {{"m_GameObject", "@bare"}}));
    // Subset indices that disagree with the material slots, and an unknown sorting layer.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "bareRenderer", "MeshRenderer",
                                                     {{"m_GameObject", "@bare"},
                                                      {"m_Materials", {nullptr}},
                                                      {"m_SubsetIndices", {0, 7}},
                                                      {"m_SortingLayerID", 3},
                                                      {"m_SortingOrder", -2}}));
    ok &=
        CheckSeedObject(builder, builder.AddObject(file, "bareSphere", "SphereCollider", {{"m_GameObject", "@bare"}}));
    // A level's preload list: references read on the loading thread, one of them null.
    ok &= CheckSeedObject(
        builder, builder.AddObject(file, "preload", "PreloadData", {{"m_Assets", {"@hero", "@sword", nullptr}}}));
    // A LOD group listing one renderer at two levels and a missing one; an
    // occlusion area and portal; a camera with its own sky.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "culling", "GameObject",
                                                     {{"m_Name", "Culling"},
                                                      {"m_IsActive", true},
                                                      {"m_Component",
                                                       {{4, "@cullingTransform"},
                                                        {205, "@cullingLOD"},
                                                        {192, "@cullingArea"},
                                                        {41, "@cullingPortal"},
                                                        {20, "@cullingCamera"},
                                                        {45, "@cullingSky"}}}}));
    ok &= CheckSeedObject(builder,
                          builder.AddObject(file, "cullingTransform", "Transform", {{"m_GameObject", "@culling"}}));
    ok &= CheckSeedObject(
        builder,
        builder.AddObject(file, "cullingLOD", "LODGroup",
                          {{"m_GameObject", "@culling"},
                           {"m_LODs",
                            {{{"screenRelativeHeight", 0.5}, {"renderers", {{{"renderer", "@bareRenderer"}}}}},
                             {{"screenRelativeHeight", 0.7},
                              {"renderers", {{{"renderer", "@bareRenderer"}}, {{"renderer", nullptr}}}}}}}}));
    ok &= CheckSeedObject(builder,
                          builder.AddObject(file, "cullingArea", "OcclusionArea", {{"m_GameObject", "@culling"}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "cullingPortal", "OcclusionPortal",
                                                     {{"m_GameObject", "@culling"}, {"m_Open", false}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "cullingCamera", "Camera", {{"m_GameObject", "@culling"}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "cullingSky", "Skybox", {{"m_GameObject", "@culling"}}));
    // A Transform that names its game object without being listed by it.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "owner", "GameObject",
                                                     {{"m_Name", "Owner"}, {"m_Component", {{4, "@child"}}}}));
    ok &= CheckSeedObject(
        builder, builder.AddObject(file, "child", "Transform", {{"m_GameObject", "@owner"}, {"m_Father", "@parent"}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "parent", "Transform",
                                                     {{"m_GameObject", "@owner"}, {"m_Children", {"@child"}}}));
    // A text mesh showing rich text with a static font of a few glyphs.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "sign", "GameObject",
                                                     {{"m_Name", "Sign"},
                                                      {"m_IsActive", true},
                                                      {"m_Component", {{4, "@signTransform"}, {102, "@signText"}, {23, "@signRenderer"}}}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "signTransform", "Transform", {{"m_GameObject", "@sign"}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "signText", "TextMesh",
                                                     {{"m_GameObject", "@sign"},
                                                      {"m_Text", "A<b>V</b>\tA<quad size=8 x=0.5>"},
                                                      {"m_Anchor", 4},
                                                      {"m_Font", "@pixels"}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "signRenderer", "MeshRenderer", {{"m_GameObject", "@sign"}}));
    nlohmann::json glyphs = nlohmann::json::array();
    for (int c : {int('A'), int('V'), int(' '), 300})
        glyphs.push_back({{"index", c}, {"uv", {0.0, 0.0, 0.25, 0.25}}, {"vert", {0, 0, 8, -10}}, {"width", 8}});
    ok &= CheckSeedObject(builder, builder.AddObject(file, "pixels", "Font",
                                                     {{"m_Name", "Pixels"},
                                                      {"m_FontSize", 16},
                                                      {"m_LineSpacing", 16},
                                                      {"m_CharacterRects", glyphs},
                                                      {"m_KerningValues", {{{65, 86}, -2.0}}}}));
    return ok;
}

inline bool WriteSeedVariants(const std::string& folder, const char* name,
                              bool (*fill)(databuilder::DataBuilder&, const std::string&))
{
    struct Variant
    {
        const char* suffix;
        UInt32 format;
        bool bigEndian;
        bool typeTrees;
    };
    const Variant variants[] = {
        {"v9", 9, false, true}, {"v9-big", 9, true, true}, {"v9-notrees", 9, false, false},
        {"v8", 8, false, true}, {"v6", 6, false, true},    {"v5-big", 5, true, true},
    };
    bool ok = true;
    for (const Variant& variant : variants)
    {
        databuilder::DataBuilder builder;
        databuilder::AssetFileOptions options;
        options.formatVersion = variant.format;
        options.bigEndian = variant.bigEndian;
        options.typeTrees = variant.typeTrees;
        builder.AddFile(name, options);
        std::vector<UInt8> bytes;
        if (!fill(builder, name) || !builder.BuildFile(name, bytes))
        {
            std::fprintf(stderr, "seeds: %s %s: %s\n", name, variant.suffix, builder.GetErrorText().c_str());
            ok = false;
            continue;
        }
        ok &= WriteSeed(folder, std::string(name) + "-" + variant.suffix, bytes.data(), bytes.size());
    }
    return ok;
}
