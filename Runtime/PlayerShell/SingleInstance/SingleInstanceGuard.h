#pragma once
// The single-instance rule: a second start of the same player finds the
// running one, brings it to the front and steps aside.
//
// The mechanism is a named system-wide lock plus a way to reach the running
// player. Here the named lock is a file lock in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a private "zarvo-<uid>" folder in the temporary
// folder), named after the guard's name and the desktop (the X or Wayland
// display): it exists while any player of that name holds it, and goes with
// the last such process, however it ends. Each player that took the lock
// listens on a Unix socket beside it; a second player asks every socket of
// that name for its identity (200 ms each) and hands the first one that
// answers the activation. Only processes of the same user are answered or
// believed.
//
// A running player answers only once its window exists (the player window's
// ActivatePlayerWindowForOtherInstance takes the request on the guard's
// listener thread); before that a second player finds no window and runs too.
//
//   if (ShouldExitForSingleInstance(HasCommandLineOption("single-instance"), GetExecutablePath()))
//       return false;   // the other player is in front now

#include "Platform/Posix/PosixLocalSocket.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

class Thread;

// What a second player hands the first: the copy-data record of the Windows
// message (data kind, bytes). The player sends the text "dummy".
struct SingleInstanceActivation
{
    ULONG_PTR dataKind;
    const void* data;
    DWORD size;
};


class SingleInstanceGuard
{
public:
    // Stores the name and derives the identity message from it, the same
    // number in every process, in the range of registered window messages.
    explicit SingleInstanceGuard(const char* name);
    // Releases the lock and stops answering.
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Takes the named lock (kept for the guard's life, so later players see
    // it) and starts answering other players. True when the lock existed
    // already, or could not be opened for want of rights. Any other failure
    // counts as no other instance, with a warning in the log.
    bool IsAnotherInstanceRunning();
    // Asks the other players of this name for their identity; remembers the
    // first that answers. False without a lock that existed before.
    bool FindOtherInstanceWindow();
    // Hands the found player the text (with its terminating zero) as copy
    // data of kind 0 and returns its answer; 0 when there is none or it does
    // not answer within 5 seconds.
    LRESULT ActivateOtherInstance(const char* text);
    // The identity message's number when messageID is it, else 0: how a
    // running player answers the identity probe.
    LRESULT HandleIdentityMessage(UINT messageID) const;

    const EngineString& GetName() const { return m_Name; }
    // name + "-SingleInstanceMutex-" + the desktop's name (empty without one).
    const EngineString& GetMutexName() const { return m_MutexName; }
    UINT GetIdentityMessage() const { return m_IdentityMessage; }
    bool IsAlreadyRunning() const { return m_AlreadyRunning; }
    bool HasOtherInstanceWindow() const { return !m_OtherWindow.empty(); }

private:
    void StartListening();
    void StopListening();
    void ServeConnection(int connection);
    static void* ListenerThread(void* guard);

    EngineString m_Name;
    EngineString m_MutexName;
    EngineString m_Folder;      // the runtime folder holding the lock and the sockets
    EngineString m_FileBase;    // the file-name stem of this name's lock and sockets
    EngineString m_SocketPath;  // where this process answers
    EngineString m_OtherWindow; // the socket of the player found
    int m_LockFile;
    int m_ListenSocket;
    LocalSocketWake m_Wake;
    Thread* m_Listener;
    UINT m_IdentityMessage;
    bool m_AlreadyRunning;
};

// The guard's name for an executable: its last 30 characters, every one that
// is not 0-9, A-Z or a-z replaced by "-".
EngineString GetSingleInstanceName(const EngineString& executablePath);

// Replaces the process's guard by a new one for the executable and applies the
// rule: true when another instance is running, was found, and has been handed
// the text "dummy" (it is in front now). The process keeps the guard, and the
// lock, until it ends.
bool CheckSingleInstance(const EngineString& executablePath);
// The process's guard (null before CheckSingleInstance); the player window
// consults it for every message.
SingleInstanceGuard* GetSingleInstanceGuard();

// The rule as the start-up applies it: when it is asked for (the
// "single-instance" option, or the player settings' forceSingleInstance),
// CheckSingleInstance; else nothing is checked and the answer is false.
bool ShouldExitForSingleInstance(bool singleInstanceRequested, const EngineString& executablePath);
