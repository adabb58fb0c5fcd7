#pragma once
// The user's permission to use the web camera and the microphone, for this
// run only. A script asks (RequestUserAuthorization) and may wait on the
// operation it gets; while the request is pending a hidden game object
// carries the "UserAuthorizationDialog" script, which the GUI pass draws and
// which answers with ReplyToUserAuthorizationRequest. Main thread only.
//
//   AsyncOperation* wait = GetUserAuthorizationManager().RequestUserAuthorization(kUserAuthorizationWebCam);
//   ...
//   if (GetUserAuthorizationManager().HasUserAuthorization(kUserAuthorizationWebCam)) ...

#include "Runtime/ObjectModel/Object/InstanceID.h"

class AsyncOperation;
class MonoBehaviour;

enum UserAuthorizationMode
{
    kUserAuthorizationWebCam = 1,
    kUserAuthorizationMicrophone = 2,
};

class UserAuthorizationManager
{
public:
    UserAuthorizationManager() = default;
    UserAuthorizationManager(const UserAuthorizationManager&) = delete;
    UserAuthorizationManager& operator=(const UserAuthorizationManager&) = delete;

    // A new reference for the caller. Done at once when every mode is already
    // granted, and when another request is pending (which is logged and left
    // as it is); otherwise done when the request is answered.
    AsyncOperation* RequestUserAuthorization(int modes);
    bool HasUserAuthorization(int modes) const { return (m_GrantedModes & modes) == modes; }
    // Yes grants the requested modes; either way the request ends and its
    // waiting coroutine resumes. Remembering is not offered: grants last for the run.
    void ReplyToUserAuthorizationRequest(bool reply, bool remember);
    // The pending request's modes; 0 when none is pending.
    int GetUserAuthorizationRequestMode() const { return m_RequestedModes; }

    // For the GUI pass: the dialog script while a request is pending (making
    // its hidden game object when needed), else null (removing that object).
    MonoBehaviour* GetDialogScript();

private:
    int m_GrantedModes = 0;
    int m_RequestedModes = 0;
    AsyncOperation* m_PendingOperation = nullptr;
    InstanceID m_DialogObject = 0;
};

UserAuthorizationManager& GetUserAuthorizationManager();

// Shows the dialog through the GUI's dispatcher: installed while the engine runs.
void InstallUserAuthorizationDialog();
void UninstallUserAuthorizationDialog();
