// A stored GUI element. The first byte picks the class (bit 2: GUITexture,
// else GUIText) and the reader (native or swapped byte order, or the
// type-tree checked reader with the code's own tree); the rest is the record.
// The element is put on an active game object and a camera's GUI layer draws
// it into the null device's streaming buffer, hit-tests points across the
// window and asks its screen rect.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/TextAndUI/GUI/GUILayer.h"
#include "Runtime/TextAndUI/GUI/GUIText.h"
#include "Runtime/TextAndUI/GUI/GUITexture.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

namespace
{
void UseElement(GUIElement& element, const uint8_t* data, size_t size, StoredRecordReader reader)
{
    ReadStoredRecord(element, reader, data, size);
    element.CheckConsistency();
    GameObject* go = CreateGameObject("element", "Transform", nullptr);
    go->AttachComponent(element);
    element.FinishLoading(kDidLoadFromDisk);

    GameObject* eye = CreateGameObject("eye", "Transform", nullptr);
    Camera* camera = NewResetObject<Camera>();
    eye->AttachComponent(*camera);
    GUILayer* layer = NewResetObject<GUILayer>();
    eye->AttachComponent(*layer);
    layer->RenderGUILayer();
    for (float x = -8.0f; x < 660.0f; x += 37.0f)
        for (float y = -8.0f; y < 500.0f; y += 41.0f)
            layer->HitTest(Vector2f(x, y));
    element.GetScreenRect(camera->GetScreenViewportRect(false));
    DestroyGameObjectHierarchy(*eye);
    DestroyGameObjectHierarchy(*go);
    ClearTextLayoutGenerators();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static GfxDeviceNull device;
    if (!IsGfxDevice())
        SetGfxDevice(&device);
    if (!GetRenderManagerPtr())
        CreateRenderManager();
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 640.0f, 480.0f));
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    if (data[0] & 4)
        UseElement(*NewResetObject<GUITexture>(), data + 1, size - 1, reader);
    else
        UseElement(*NewResetObject<GUIText>(), data + 1, size - 1, reader);
    return 0;
}
