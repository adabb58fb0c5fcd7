// Seeds: asset files written by the data builder: the level of
// FuzzSupport/LevelSeeds.h and a main data file of settings managers, each in
// several stored formats (byte orders, with and without type trees, older
// format versions).

#include "fuzz/FuzzSupport/LevelSeeds.h"

#include <string>

namespace
{
bool AddManagers(databuilder::DataBuilder& builder, const std::string& file)
{
    bool ok = true;
    for (const char* manager : {"PlayerSettings", "TimeManager", "InputManager", "TagManager", "BuildSettings",
                                "QualitySettings", "AudioManager", "PhysicsManager", "GraphicsSettings",
                                "NavMeshLayers", "NetworkManager", "Physics2DSettings", "RenderSettings",
                                "LightmapSettings", "NavMeshSettings", "SceneSettings", "TextAsset"})
        ok &= CheckSeedObject(builder, builder.AddObject(file, manager, manager));
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = WriteSeedVariants(folder, "level0", AddSeedLevel);
    ok &= WriteSeedVariants(folder, "mainData", AddManagers);
    return ok ? 0 : 1;
}
