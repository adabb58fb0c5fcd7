// Seeds: a spot, a directional and a point light, render settings with
// linear fog, two probe cells with their hull, and lightmap settings of three
// entries, written by the engine's own writer, behind each selector byte the
// target reads.

#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightProbes.h"
#include "Runtime/Rendering/Managers/LightmapSettings.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Fills a light, render settings, light probes and lightmap settings in turn and has each written
// as seed records for the light record target. The last argument of WriteStoredRecordSeeds holds
// the class bits of the target's selector byte; its low two bits, which choose the reader, are
// clear in all four values. Each object is destroyed once its seeds are written, and a failed step
// is remembered in the exit code.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    Light* light = static_cast<Light*>(Object::CreateByClassID(ClassID(Light), 0, kMemBaseObject, kCreateObjectDefault));
    light->Reset();
    const int types[] = {0, 1, 2};
    const char* const names[] = {"spot", "directional", "point"};
    for (int i = 0; i < 3; ++i)
    {
        // One light is reused, so each pass overwrites what differs: the ranges are 4, 5 and 6 and
        // the shadow types 0, 1 and 2.
        light->SetType(types[i]);
        light->SetRange(4.0f + float(i));
        light->SetSpotAngle(40.0f);
        light->SetShadowType(i);
        ok &= WriteStoredRecordSeeds(folder, names[i], *light, 0);
    }
    DestroyOneObject(light);

    RenderSettings* settings = static_cast<RenderSettings*>(
        Object::CreateByClassID(ClassID(RenderSettings), 0, kMemBaseObject, kCreateObjectDefault));
    settings->Reset();
    settings->SetUseFog(true);
    settings->SetFogMode(1);
    settings->SetLinearFogEnd(80.0f);
    // 4 sets bit 2 alone: bits 3-4 give 0, so the target goes on to test bit 2 and picks render
    // settings.
    ok &= WriteStoredRecordSeeds(folder, "settings", *settings, 4);
    DestroyOneObject(settings);

    dynamic_array<Vector3f> positions, rays;
    dynamic_array<LightProbeCoefficients> coefficients;
    const Vector3f corners[5] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1),
                                 Vector3f(1, 1, 1)};
    for (int i = 0; i < 5; ++i)
    {
        positions.push_back(corners[i]);
        // 0.4 is the mean of the five corners on each axis, so the rays point outward from the
        // centre. No corner lies there, so the division below never meets a zero length.
        const Vector3f away = corners[i] - Vector3f(0.4f, 0.4f, 0.4f);
        rays.push_back(away / std::sqrt(Dot(away, away)));
        LightProbeCoefficients set;
        set.sh[0] = float(i);
        coefficients.push_back(set);
    }
    // The first two rows are tetrahedra sharing the face 1, 2, 3. The other six, with -1 as fourth
    // corner, are the hull: two cells have eight faces, less the shared one counted twice.
    const int cellCorners[8][4] = {{0, 1, 2, 3}, {1, 2, 3, 4},  {0, 1, 2, -1}, {0, 1, 3, -1},
                                   {0, 2, 3, -1}, {1, 2, 4, -1}, {1, 3, 4, -1}, {2, 3, 4, -1}};
    dynamic_array<Tetrahedron> cells;
    for (const auto& c : cellCorners)
    {
        Tetrahedron cell;
        std::copy(c, c + 4, cell.indices);
        cells.push_back(cell);
    }
    ok &= BuildLightProbeCells(positions, rays, cells);
    LightProbes* probes = NewResetObject<LightProbes>();
    probes->SetData(positions, coefficients, cells, rays);
    // 8 >> 3 is 1, the target's value for light probes; the 16 used for the lightmaps gives 2.
    ok &= WriteStoredRecordSeeds(folder, "probes", *probes, 8);
    DestroyOneObject(probes);

    LightmapSettings* lightmaps = NewResetObject<LightmapSettings>();
    lightmaps->SetLightmaps(dynamic_array<LightmapData>(3, LightmapData()));
    lightmaps->SetLightmapsMode(kDirectionalLightmapsMode);
    ok &= WriteStoredRecordSeeds(folder, "lightmaps", *lightmaps, 16);
    DestroyOneObject(lightmaps);
    return ok ? 0 : 1;
}
