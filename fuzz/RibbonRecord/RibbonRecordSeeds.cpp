// Seeds: a zig-zag line in world space, a long line in its object's space and
// a trail with five colours, written by the engine's own writer, behind each
// selector byte the target reads.

#include "Runtime/Meshes/Components/LineRenderer.h"
#include "Runtime/Meshes/Components/TrailRenderer.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    auto* line = NewResetObject<LineRenderer>();
    line->SetVertexCount(5);
    for (int i = 0; i < 5; ++i)
        line->SetPosition(i, Vector3f(float(i), float(i % 2), 0.0f));
    line->SetWidth(0.1f, 0.5f);
    line->SetColors(ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f), ColorRGBAf(0.0f, 0.0f, 1.0f, 0.5f));
    ok &= WriteStoredRecordSeeds(folder, "zigzag", *line, 0);
    line->SetVertexCount(200);
    line->SetUseWorldSpace(false);
    ok &= WriteStoredRecordSeeds(folder, "long", *line, 0);
    DestroyOneObject(line);

    auto* trail = NewResetObject<TrailRenderer>();
    trail->SetTime(2.0f);
    trail->SetStartWidth(0.4f);
    trail->SetEndWidth(0.0f);
    trail->SetMinVertexDistance(0.05f);
    trail->SetAutodestruct(true);
    trail->SetColor(0, ColorRGBA32(255, 200, 0, 255));
    trail->SetColor(2, ColorRGBA32(0, 128, 255, 128));
    ok &= WriteStoredRecordSeeds(folder, "trail", *trail, 4);
    DestroyOneObject(trail);
    return ok ? 0 : 1;
}
