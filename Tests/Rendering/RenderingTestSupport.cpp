/*
 * Starts the managers camera tests need, builds game objects that carry a transform, a message
 * recorder and a camera, and destroys them after the test. The recorder's class initialiser
 * registers one callback for each of four camera messages. A callback adds the recorder's label
 * and the message name to one shared list and, for three of the messages, then runs the hook a
 * test may have stored. SetUp empties that list, so a test starts without entries from the one
 * before.
 */
#include "Tests/Rendering/RenderingTestSupport.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

IMPLEMENT_CLASS_INIT_ONLY(CameraMessageRecorder)
IMPLEMENT_CLASS(BoxRendererComponent)

std::vector<std::string>& CameraMessages()
{
    // Built on the first call, so it exists whichever caller comes first.
    static std::vector<std::string> messages;
    return messages;
}

namespace
{
void RecordPreCull(Object* receiver, int, MessageData&)
{
    // The cast relies on the callbacks being registered only for the class ID the recorder takes.
    CameraMessageRecorder* recorder = static_cast<CameraMessageRecorder*>(receiver);
    // Logged before the hook runs, so the entry is there even if the hook destroys the camera.
    CameraMessages().push_back(recorder->label + ":OnPreCull");
    if (recorder->onPreCull)
        recorder->onPreCull();
}
// The one callback without a hook: it only logs.
void RecordPreRender(Object* receiver, int, MessageData&)
{
    CameraMessageRecorder* recorder = static_cast<CameraMessageRecorder*>(receiver);
    CameraMessages().push_back(recorder->label + ":OnPreRender");
}

void RecordPostRender(Object* receiver, int, MessageData&)
{
    CameraMessageRecorder* recorder = static_cast<CameraMessageRecorder*>(receiver);
    CameraMessages().push_back(recorder->label + ":OnPostRender");
    if (recorder->onPostRender)
        recorder->onPostRender();
}

void RecordWillRenderObject(Object* receiver, int, MessageData&)
{
    CameraMessageRecorder* recorder = static_cast<CameraMessageRecorder*>(receiver);
    CameraMessages().push_back(recorder->label + ":OnWillRenderObject");
    if (recorder->onWillRenderObject)
        recorder->onWillRenderObject();
}
} // namespace

void CameraMessageRecorder::InitializeClass()
{
    RegisterMessageCallback(ClassID(TextMesh), kOnPreCull, &RecordPreCull, kNoMessageParameter);
    RegisterMessageCallback(ClassID(TextMesh), kOnPreRender, &RecordPreRender, kNoMessageParameter);
    RegisterMessageCallback(ClassID(TextMesh), kOnPostRender, &RecordPostRender, kNoMessageParameter);
    RegisterMessageCallback(ClassID(TextMesh), kOnWillRenderObject, &RecordWillRenderObject, kNoMessageParameter);
}

void CameraTest::SetUp()
{
    StartSceneManagers();
    ClassRegistry::RunPostInitializeCallbacks();
    StartLogCapture();
    CameraMessages().clear();
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 640.0f, 480.0f));
}

void CameraTest::TearDown()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    // The pointers are gathered first, so destroying objects does not disturb the search that
    // finds them.
    Object::FindAllDerivedObjectPointers(ClassID(GameObject), &objects, true);
    for (Object* object : objects)
        DestroyObjectImmediateChecked(object, true);
}

template <class T>
static T* NewComponent()
{
    T* component =
        static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    component->Reset();
    return component;
}

Camera& CameraTest::MakeCamera(const char* name, float depth)
{
    GameObject* gameObject = static_cast<GameObject*>(
        Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    gameObject->SetName(name);
    gameObject->AttachComponent(*NewComponent<Transform>());
    CameraMessageRecorder* recorder = NewComponent<CameraMessageRecorder>();
    // The label must be set before messages arrive, as the callbacks build their entries from it.
    recorder->label = name;
    gameObject->AttachComponent(*recorder);
    Camera* camera = NewComponent<Camera>();
    // Set before Activate, so the camera goes live with its final depth.
    camera->SetDepth(depth);
    gameObject->AttachComponent(*camera);
    gameObject->Activate();
    return *camera;
}

Camera& CameraTest::MakeCameraAt(const char* name, const Vector3f& position)
{
    Camera& camera = MakeCamera(name);
    // Relies on the Transform MakeCamera attached; the depth stays at its default of 0.
    camera.GetGameObject().GetTransform().SetPosition(position);
    return camera;
}
