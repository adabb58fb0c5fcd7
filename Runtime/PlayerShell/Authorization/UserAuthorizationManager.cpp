/*
 * Handles one permission request at a time and answers which modes are granted. A request records
 * its modes and hands out an operation; the GUI pass then fetches the dialog's script through
 * DialogForGUI, and the reply grants or drops the modes and resumes the waiting coroutine. The
 * requested modes are the shared state: while they are nonzero the operation is not done and the
 * dialog object is kept. The permission query is installed by a runtime initializer, the dialog by
 * its own pair of calls.
 */
#include "Runtime/PlayerShell/Authorization/UserAuthorizationManager.h"

#include "Runtime/AssetLoading/Preload/AsyncOperation.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/PlatformServices/UserAuthorization/UserAuthorizationService.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

namespace
{
class CompletedAuthorization : public AsyncOperation
{
public:
    bool IsDone() const override { return true; }
    float GetProgress() const override { return 1.0f; }
};

// Done once the manager has no request pending.
class PendingAuthorization : public AsyncOperation
{
public:
    explicit PendingAuthorization(const UserAuthorizationManager& manager) : m_Manager(manager) {}
    // Read live from the manager, so it turns true as soon as a reply clears the modes.
    bool IsDone() const override { return m_Manager.GetUserAuthorizationRequestMode() == 0; }
    float GetProgress() const override { return IsDone() ? 1.0f : 0.0f; }

private:
    const UserAuthorizationManager& m_Manager;
};

class DialogForGUI final : public GUIDialogService
{
public:
    GUIBehaviour* GetDialogBehaviour() override
    {
        // More than a lookup: this call creates the dialog object while a request is pending and
        // destroys it afterwards.
        MonoBehaviour* script = GetUserAuthorizationManager().GetDialogScript();
        return script ? &script->GetGUIBehaviour() : nullptr;
    }
};
DialogForGUI s_DialogForGUI;
} // namespace

AsyncOperation* UserAuthorizationManager::RequestUserAuthorization(int modes)
{
    if (m_PendingOperation)
    {
        ErrorString("A RequestUserAuthorization is already pending.");
        return ZARVO_NEW(CompletedAuthorization, kMemManager)();
    }
    // Modes 0 also end here, so a pending request has nonzero modes. With 1 granted, asking for 3
    // gives 1, not 3, and goes on to the dialog.
    if (HasUserAuthorization(modes))
        return ZARVO_NEW(CompletedAuthorization, kMemManager)();
    m_RequestedModes = modes;
    m_PendingOperation = ZARVO_NEW(PendingAuthorization, kMemManager)(*this);
    m_PendingOperation->Retain();  // the manager's own until the answer
    return m_PendingOperation;
}

void UserAuthorizationManager::ReplyToUserAuthorizationRequest(bool reply, bool)
{
    // Must run before the modes are cleared. Earlier grants stay: 1 granted and 2 requested give
    // 3, and a refusal takes nothing away.
    if (reply)
        m_GrantedModes |= m_RequestedModes;
    m_RequestedModes = 0;
    if (!m_PendingOperation)
        return;
    // The member is cleared first, so a new request made by the resumed coroutine is not refused
    // as already pending. The manager's reference is given up only after the coroutine has been
    // invoked.
    AsyncOperation* operation = m_PendingOperation;
    m_PendingOperation = nullptr;
    operation->InvokeCoroutine();
    operation->Release();
}

MonoBehaviour* UserAuthorizationManager::GetDialogScript()
{
    // Resolved from the ID on each call, so a dialog object that no longer exists is made anew
    // while the request is pending.
    GameObject* dialog = dynamic_object_cast<GameObject>(DereferenceInstanceID(m_DialogObject));
    if (m_RequestedModes == 0)
    {
        if (dialog)
            DestroyObjectImmediateChecked(dialog, false);
        m_DialogObject = 0;
        return nullptr;
    }
    if (!dialog)
    {
        dialog = CreateGameObjectWithHideFlags("", true, kHideInHierarchy, "Transform", "UserAuthorizationDialog",
                                               nullptr);
        if (!dialog)
            return nullptr;
        m_DialogObject = dialog->GetInstanceID();
    }
    return dynamic_object_cast<MonoBehaviour>(dialog->FindComponentExactClass(ClassID(MonoBehaviour)));
}

UserAuthorizationManager& GetUserAuthorizationManager()
{
    static UserAuthorizationManager s_Manager;
    return s_Manager;
}

namespace
{
// The devices' users (web cameras, the microphone) ask through the service.
class ShellUserAuthorization : public UserAuthorizationService
{
public:
    bool HasUserAuthorization(int modes) override { return GetUserAuthorizationManager().HasUserAuthorization(modes); }
};
ShellUserAuthorization s_UserAuthorization;

void InstallUserAuthorization()
{
    UserAuthorizationService::Install(&s_UserAuthorization);
}

void RemoveUserAuthorization()
{
    UserAuthorizationService::Install(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_UserAuthorizationInitializer(InstallUserAuthorization, RemoveUserAuthorization);
} // namespace

void InstallUserAuthorizationDialog()
{
    GUIDialogService::Install(&s_DialogForGUI);
}

void UninstallUserAuthorizationDialog()
{
    GUIDialogService::Install(nullptr);
}
