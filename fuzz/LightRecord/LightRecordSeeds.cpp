// Seeds: a spot, a directional and a point light and render settings with
// linear fog, written by the engine's own writer, behind each selector byte
// the target reads.

#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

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
    ok &= WriteStoredRecordSeeds(folder, "settings", *settings, 4);
    DestroyOneObject(settings);
    return ok ? 0 : 1;
}
