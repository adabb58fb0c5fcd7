#pragma once
// The engine as far as terrains need it (classes with their start-up, which
// installs the terrain manager, the physics kit and managers), and terrain
// data made the way a script makes it: reset, 33 x 33 samples, finished.

#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Tests/Physics/PhysicsTestSupport.h"

#include <functional>
#include <vector>

class TerrainTest : public PhysicsTest
{
protected:
    void TearDown() override
    {
        PhysicsTest::TearDown();
        for (InstanceID id : m_Made)
            DestroyObjectByInstanceID(id);
        // The alpha textures a terrain makes are assets of their own, as a level's are.
        dynamic_array<Object*> textures(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(Texture2D), &textures, false);
        std::vector<InstanceID> ids;
        for (Object* texture : textures)
            ids.push_back(texture->GetInstanceID());
        for (InstanceID id : ids)
            DestroyObjectByInstanceID(id);
    }

    TerrainData* NewData(int resolution = 33, const Vector3f& size = Vector3f(32, 600, 32))
    {
        auto* data = static_cast<TerrainData*>(
            Object::CreateByClassID(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
        data->Reset();
        data->SetName("Hills");
        data->GetHeightmap().SetResolution(resolution);
        data->GetHeightmap().SetSize(size);
        data->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
        m_Made.push_back(data->GetInstanceID());
        return data;
    }

    // Every sample set from its normalised height.
    static void Fill(Heightmap& heightmap, const std::function<float(int x, int z)>& height, bool delayLOD = false)
    {
        const int w = heightmap.GetWidth(), h = heightmap.GetHeight();
        std::vector<float> values(size_t(w) * h);
        for (int z = 0; z < h; ++z)
            for (int x = 0; x < w; ++x)
                values[size_t(z) * w + x] = height(x, z);
        heightmap.SetHeights(0, 0, w, h, values.data(), delayLOD);
    }

    void Keep(Object& object) { m_Made.push_back(object.GetInstanceID()); }

    std::vector<InstanceID> m_Made;
};
