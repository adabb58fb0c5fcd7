// A stored line or trail renderer. The first byte picks the class (bit 2:
// trail) and the reader (native or swapped byte order, or the type-tree
// checked reader with the code's own tree); the rest is the record. The
// renderer is put on a game object and loaded, then for a few frames its
// object moves, the renderers' pending pass updates it, its bounds are asked
// and it draws its ribbon for a camera into the null device's streaming buffer.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/Meshes/Components/LineRenderer.h"
#include "Runtime/Meshes/Components/TrailRenderer.h"
#include "Runtime/RenderingCore/RenderManagerServices.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

namespace
{
// A camera at (0, 0, -10) looking down +z.
class FuzzCamera : public RenderManagerServices
{
public:
    bool GetCurrentCameraMatrices(Matrix4x4f& worldToCamera, Matrix4x4f& cameraToWorld) const override
    {
        worldToCamera.SetTranslate(Vector3f(0.0f, 0.0f, 10.0f));
        cameraToWorld.SetTranslate(Vector3f(0.0f, 0.0f, -10.0f));
        return true;
    }
};

void UseRenderer(Renderer& renderer, const uint8_t* data, size_t size, StoredRecordReader reader)
{
    ReadStoredRecord(renderer, reader, data, size);
    renderer.CheckConsistency();
    GameObject* go = CreateGameObject("ribbon", "Transform", nullptr);
    go->AttachComponent(renderer);
    renderer.FinishLoading(kDidLoadFromDisk);

    ChannelAssignments channels;
    channels.Bind(kShaderChannelVertex, GetStandardInputSlot(kShaderChannelVertex));
    for (int frame = 0; frame < 4; ++frame)
    {
        go->GetTransform().SetPosition(Vector3f(0.3f * float(frame), 0.2f * float(frame * frame), 0.0f));
        UpdateAllRenderersForFrame();
        renderer.GetWorldAABB();
        renderer.GetTransformInfo();
        renderer.Render(0, channels);
    }
    DestroyGameObjectHierarchy(*go);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static GfxDeviceNull device;
    if (!IsGfxDevice())
        SetGfxDevice(&device);
    static FuzzCamera camera;
    RenderManagerServices::Install(&camera);
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    if (data[0] & 4)
        UseRenderer(*NewResetObject<TrailRenderer>(), data + 1, size - 1, reader);
    else
        UseRenderer(*NewResetObject<LineRenderer>(), data + 1, size - 1, reader);
    return 0;
}
