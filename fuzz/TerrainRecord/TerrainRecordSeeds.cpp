// Seeds (small alpha and base maps): a 65 x 65 terrain with a hill, two tree prototypes and five trees
// (one of a prototype the list lacks), a detail layer and two patches, and a
// splat layer; the 33 x 33 terrain a script makes; a radial wind zone
// (selector bit 2); and a tree (bit 3); each behind the selector bytes of the three readers.

#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/WindZone.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cmath>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    auto* blank = NewResetObject<TerrainData>();
    blank->GetHeightmap().SetResolution(0);
    // Small maps: the target drops records whose base map is costly to blend.
    blank->GetSplatDatabase().SetAlphamapResolution(16);
    blank->GetSplatDatabase().SetBaseMapResolution(32);
    ok &= WriteStoredRecordSeeds(folder, "blank", *blank, 0);
    DestroyOneObject(blank);

    auto* hill = NewResetObject<TerrainData>();
    hill->SetName("Hill");
    Heightmap& heightmap = hill->GetHeightmap();
    heightmap.SetResolution(65);
    heightmap.SetSize(Vector3f(100, 20, 100));
    std::vector<float> heights(65 * 65);
    for (int z = 0; z < 65; ++z)
        for (int x = 0; x < 65; ++x)
            heights[size_t(z) * 65 + x] = 0.5f + 0.5f * std::cos(std::hypot(x - 32.0f, z - 32.0f) / 10.0f);
    heightmap.SetHeights(0, 0, 65, 65, heights.data(), false);
    hill->GetTreeDatabase().GetTreePrototypes().resize(2);
    for (int i = 0; i < 5; ++i)
    {
        TreeInstance tree;
        tree.position = Vector3f(0.1f + 0.2f * float(i), 0, 0.5f);
        tree.index = i == 4 ? 2 : i % 2;
        tree.color = ColorRGBA32(10, 20, 30, 40);
        hill->GetTreeDatabase().GetInstances().push_back(tree);
    }
    hill->GetDetailDatabase().GetDetailPrototypes().resize(1);
    DetailPatch patch;
    patch.layerIndices = {0};
    patch.numberOfObjects.assign(64, 3);
    hill->GetDetailDatabase().GetPatches() = {patch, patch};
    // Five layers, their alpha textures absent: made when the record loads.
    hill->GetSplatDatabase().SetAlphamapResolution(32);
    hill->GetSplatDatabase().SetBaseMapResolution(64);
    hill->GetSplatDatabase().GetSplatPrototypes().resize(5);
    ok &= WriteStoredRecordSeeds(folder, "hill", *hill, 0);
    DestroyOneObject(hill);

    auto* zone = NewResetObject<WindZone>();
    zone->SetMode(WindZone::kRadial);
    zone->SetRadius(12.0f);
    zone->SetWindPulseMagnitude(0.8f);
    ok &= WriteStoredRecordSeeds(folder, "windzone", *zone, 4);
    DestroyOneObject(zone);

    auto* tree = NewResetObject<Tree>();
    ok &= WriteStoredRecordSeeds(folder, "tree", *tree, 8);
    DestroyOneObject(tree);
    return ok ? 0 : 1;
}
