#include "Runtime/PlayerShell/Authorization/UserAuthorizationManager.h"

#include "Runtime/AssetLoading/Preload/AsyncOperation.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

namespace
{
int s_Resumed = 0;
int s_Cleaned = 0;
void Resume(Object*, void*)
{
    ++s_Resumed;
}
void Clean(void*)
{
    ++s_Cleaned;
}
} // namespace

TEST_F(SceneTest, AnsweredRequestsGrantTheirModesAndResumeTheWaiter)
{
    UserAuthorizationManager manager;
    GameObject* waiter = CreateGameObject("Waiter", "Transform", nullptr);
    ASSERT_TRUE(waiter);

    // A request for both while only the camera is granted asks for the pair.
    AsyncOperation* camera = manager.RequestUserAuthorization(kUserAuthorizationWebCam);
    EXPECT_FALSE(camera->IsDone());
    manager.ReplyToUserAuthorizationRequest(true, false);
    EXPECT_TRUE(camera->IsDone());
    camera->Release();
    EXPECT_TRUE(manager.HasUserAuthorization(kUserAuthorizationWebCam));
    EXPECT_FALSE(manager.HasUserAuthorization(kUserAuthorizationWebCam | kUserAuthorizationMicrophone));

    AsyncOperation* both = manager.RequestUserAuthorization(kUserAuthorizationWebCam | kUserAuthorizationMicrophone);
    EXPECT_EQ(manager.GetUserAuthorizationRequestMode(), 3);
    both->SetCoroutineCallback(Resume, waiter->GetInstanceID(), nullptr, Clean);

    // A second request is refused with a done operation; the first stays pending.
    AsyncOperation* second = manager.RequestUserAuthorization(kUserAuthorizationMicrophone);
    EXPECT_TRUE(second->IsDone());
    EXPECT_EQ(CountLogEntries(LogType_Error, "A RequestUserAuthorization is already pending."), 1);
    second->Release();
    EXPECT_FALSE(both->IsDone());
    EXPECT_EQ(s_Resumed, 0);

    manager.ReplyToUserAuthorizationRequest(true, false);
    EXPECT_TRUE(both->IsDone());
    EXPECT_EQ(s_Resumed, 1);
    EXPECT_EQ(s_Cleaned, 1);
    EXPECT_EQ(both->GetRefCount(), 1);  // the manager let go of its own
    both->Release();
    EXPECT_TRUE(manager.HasUserAuthorization(kUserAuthorizationMicrophone));
    EXPECT_EQ(manager.GetUserAuthorizationRequestMode(), 0);

    // Granted modes need no dialog.
    AsyncOperation* again = manager.RequestUserAuthorization(kUserAuthorizationWebCam);
    EXPECT_TRUE(again->IsDone());
    EXPECT_EQ(manager.GetUserAuthorizationRequestMode(), 0);
    again->Release();
}

TEST_F(SceneTest, ARefusalEndsTheRequestWithoutGrantingAndALaterOneAsksAgain)
{
    UserAuthorizationManager manager;
    AsyncOperation* first = manager.RequestUserAuthorization(kUserAuthorizationMicrophone);
    manager.ReplyToUserAuthorizationRequest(false, true);
    EXPECT_TRUE(first->IsDone());
    EXPECT_FALSE(manager.HasUserAuthorization(kUserAuthorizationMicrophone));
    first->Release();

    AsyncOperation* later = manager.RequestUserAuthorization(kUserAuthorizationMicrophone);
    EXPECT_FALSE(later->IsDone());
    EXPECT_EQ(manager.GetUserAuthorizationRequestMode(), kUserAuthorizationMicrophone);
    manager.ReplyToUserAuthorizationRequest(false, false);
    later->Release();
    // A reply with nothing pending changes nothing.
    manager.ReplyToUserAuthorizationRequest(true, false);
    EXPECT_FALSE(manager.HasUserAuthorization(kUserAuthorizationMicrophone));
}

TEST_F(SceneTest, TheDialogObjectLivesOnlyWhileARequestIsPending)
{
    UserAuthorizationManager manager;
    EXPECT_EQ(manager.GetDialogScript(), nullptr);
    AsyncOperation* request = manager.RequestUserAuthorization(kUserAuthorizationWebCam);
    // Without the scripting runtime the dialog script cannot be added: the
    // hidden object holds only its Transform and no script is answered.
    EXPECT_EQ(manager.GetDialogScript(), nullptr);
    const int objects = Object::CountDerivedObjects(ClassID(GameObject));
    EXPECT_GE(objects, 1);
    EXPECT_EQ(manager.GetDialogScript(), nullptr);
    EXPECT_EQ(Object::CountDerivedObjects(ClassID(GameObject)), objects);  // made once, not per pass
    manager.ReplyToUserAuthorizationRequest(true, false);
    EXPECT_EQ(manager.GetDialogScript(), nullptr);
    EXPECT_LT(Object::CountDerivedObjects(ClassID(GameObject)), objects);  // removed with the next pass
    request->Release();
}
