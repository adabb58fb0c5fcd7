#pragma once
// What the rendered-frame tests share: reading a captured PNG, the level
// objects they add to the demo's description, and the comparison with a
// reference image made by this renderer. ZARVO_UPDATE_RENDER_REFERENCES=1
// makes a test write its reference anew (for review) instead of comparing.

#include <nlohmann/json.hpp>
#include <png.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

struct RenderedImage
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // top row first
    const unsigned char* At(int x, int y) const { return &rgb[size_t(y * width + x) * 3]; }
};

inline bool ReadPng(const std::string& path, RenderedImage& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read;
}

// Pixels of which some channel differs by more than tolerance.
inline int CountDifferingPixels(const RenderedImage& frame, const RenderedImage& reference, int tolerance)
{
    int beyond = 0;
    for (size_t i = 0; i + 2 < frame.rgb.size() && i + 2 < reference.rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(frame.rgb[i + c]) - int(reference.rgb[i + c])) > tolerance)
            {
                ++beyond;
                break;
            }
    return beyond;
}

inline bool UpdatingRenderReferences()
{
    const char* update = std::getenv("ZARVO_UPDATE_RENDER_REFERENCES");
    return update && std::string(update) == "1";
}

inline nlohmann::json GameObjectRecord(const std::string& name, const nlohmann::json& components)
{
    return {{"name", name},
            {"class", "GameObject"},
            {"fields", {{"m_Name", name}, {"m_IsActive", true}, {"m_Component", components}}}};
}

inline nlohmann::json TransformRecord(const std::string& owner, const nlohmann::json& position,
                                      const nlohmann::json& rotation)
{
    return {{"name", owner + "Transform"},
            {"class", "Transform"},
            {"fields", {{"m_GameObject", "@" + owner}, {"m_LocalPosition", position}, {"m_LocalRotation", rotation}}}};
}

// The demo without its own cameras, lights, shapes and render settings: the
// test's level holds only what it draws. The hangar's dressing script (which
// builds shapes of its own) stays only when asked.
inline void RemoveDemoView(nlohmann::json& file, bool keepDressing = false)
{
    static const std::set<std::string> kViewClasses = {"Camera", "Light", "MeshFilter", "MeshRenderer",
                                                        "RenderSettings"};
    std::set<std::string> removed;
    nlohmann::json kept = nlohmann::json::array();
    for (auto& object : file["objects"])
    {
        const bool dressing = object.value("class", "") == "MonoBehaviour" &&
                              object["fields"].value("m_Script", "") == "@hangarDressingClass";
        if (kViewClasses.count(object.value("class", "")) || (dressing && !keepDressing))
            removed.insert("@" + object.value("name", ""));
        else
            kept.push_back(object);
    }
    for (auto& object : kept)
        if (object.value("class", "") == "GameObject")
        {
            nlohmann::json components = nlohmann::json::array();
            for (auto& component : object["fields"]["m_Component"])
                if (!removed.count(component[1].get<std::string>()))
                    components.push_back(component);
            object["fields"]["m_Component"] = components;
        }
    file["objects"] = kept;
}
