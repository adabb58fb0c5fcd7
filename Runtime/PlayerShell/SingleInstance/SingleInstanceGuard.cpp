/*
 * Lets a starting player find another one of the same name on the same desktop and hand it an
 * activation request. An instance lock in the user's private runtime folder tells whether another
 * player exists, and a socket per process in that folder makes each one reachable.
 * IsAnotherInstanceRunning must come first, as it sets the file names and starts this player's
 * listener; FindOtherInstanceWindow then probes the sockets, and ActivateOtherInstance writes to
 * the one that answered. Incoming requests are served one at a time on the listener thread.
 */
#include "Runtime/PlayerShell/SingleInstance/SingleInstanceGuard.h"

#include "Platform/Posix/PosixFileLock.h"
#include "Platform/Posix/PosixFiles.h"
#include "Platform/Posix/PosixLocalSocket.h"
#include "Platform/Posix/PosixProcess.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/PlatformServices/Files/SystemFolders.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// One request: header, then size bytes of data.
struct RequestHeader
{
    // Sent as raw struct memory, so both players must agree on the field order and sizes; a change
    // here breaks contact with players built before it.
    uint32_t magic;
    uint32_t kind;
    uint32_t messageID;
    uint32_t size;
    uint64_t dataKind;
};
constexpr uint32_t kRequestMagic = 0x3149535Au;  // "ZSI1"
constexpr uint32_t kIdentityProbe = 1;
constexpr uint32_t kCopyData = 2;
// Checked by the sender and again by the receiver, where it bounds what one request can make the
// listener allocate.
constexpr uint32_t kMaxCopyDataSize = 64 * 1024;
// The timeouts go to each send or receive separately, so one exchange can take longer than the
// figure given.
constexpr int kProbeTimeoutMs = 200;
constexpr int kActivateTimeoutMs = 5000;
constexpr int kServeTimeoutMs = 1000;
// Registered window messages and clipboard formats are numbered 0xC000-0xFFFF.
constexpr UINT kFirstRegisteredMessage = 0xC000;
const char kFilePrefix[] = "zarvo-single-instance-";

SingleInstanceGuard* s_ProcessGuard = nullptr;

// FNV-1a. The result depends on the bytes alone, so two processes given the same name derive the
// same file name and message number.
uint64_t Fnv1a64(const char* text, size_t length)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; ++i)
    {
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

EngineString DesktopName()
{
    const char* display = getenv("DISPLAY");
    // An empty DISPLAY counts as unset; when both variables are set, DISPLAY wins.
    if (display && *display)
        return display;
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return wayland ? wayland : "";
}

// A folder only this user can enter: nobody else can plant a lock or a socket.
bool GetRuntimeFolder(EngineString& folder)
{
    std::string path;
    if (!GetPrivateRuntimeFolder(GetTempFolder().c_str(), path))
        return false;
    folder = path.c_str();
    return true;
}

// One request and its answer; false when the player does not answer in time.
bool Exchange(const EngineString& path, const RequestHeader& header, const void* data, int timeoutMs,
              int64_t& answer)
{
    const int socket = ConnectLocalSocket(path.c_str());
    if (socket < 0)
        return false;
    // The steps stop at the first failure, and answer means something only when this returns true.
    // A probe passes null data with size 0.
    const bool answered = SendAllLocal(socket, &header, sizeof(header), timeoutMs) &&
                          SendAllLocal(socket, data, header.size, timeoutMs) &&
                          ReceiveAllLocal(socket, &answer, sizeof(answer), timeoutMs);
    CloseLocalSocket(socket);
    return answered;
}

void DestroyProcessGuard()
{
    SingleInstanceGuard* guard = s_ProcessGuard;
    // Cleared before the delete, so GetSingleInstanceGuard no longer hands out the guard while its
    // destructor waits for the listener.
    s_ProcessGuard = nullptr;
    ZARVO_DELETE(guard, kMemDefault);
}

// There is no start-up function because the guard is made by CheckSingleInstance, and only when
// one is asked for.
RegisterRuntimeInitializeAndCleanup s_ReleaseGuardAtExit(nullptr, DestroyProcessGuard);
} // namespace

SingleInstanceGuard::SingleInstanceGuard(const char* name)
    : m_Name(name ? name : "")
    , m_LockFile(-1)
    , m_ListenSocket(-1)
    , m_Listener(nullptr)
    , m_AlreadyRunning(false)
{
    const EngineString identity = m_Name + "IdentityMessage";
    // The remainder is 0 to 0x3FFF, so the number falls in 0xC000 to 0xFFFF and is never 0, which
    // leaves 0 free to mean "not this player".
    m_IdentityMessage =
        kFirstRegisteredMessage + static_cast<UINT>(Fnv1a64(identity.data(), identity.size()) % 0x4000u);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    // The listener goes first, so that the socket is closed and its file removed before the lock
    // is let go.
    StopListening();
    ReleaseInstanceLock(m_LockFile);
}

bool SingleInstanceGuard::IsAnotherInstanceRunning()
{
    // A second call finds this guard's own hold, as a second creation of a
    // named mutex in one process does.
    if (m_LockFile >= 0)
        return m_AlreadyRunning = true;

    // The desktop is part of the name, so players on different displays do not count as each
    // other's instance.
    m_MutexName = m_Name + "-SingleInstanceMutex-" + DesktopName();
    m_AlreadyRunning = false;
    if (!GetRuntimeFolder(m_Folder))
    {
        WarningString("Single instance: no private runtime folder for the instance lock; "
                      "other instances cannot be detected.");
        return false;
    }
    // The hash is always 16 hexadecimal digits, which keeps the file name at a fixed length and
    // free of characters such as "/" that the name or display could contain.
    m_FileBase = Format("%s%016llx", kFilePrefix,
                        static_cast<unsigned long long>(Fnv1a64(m_MutexName.data(), m_MutexName.size())));
    const EngineString stem = m_Folder + "/" + m_FileBase;

    int lockFile = -1;
    int error = 0;
    const InstanceLockResult taken = TakeInstanceLock((stem + ".lock").c_str(), (stem + ".guard").c_str(), lockFile, error);
    // Denied counts as another player running, but this guard then has no hold and does not
    // listen; a later call tries the lock again.
    if (taken == kInstanceLockDenied)
        return m_AlreadyRunning = true;
    // Failing to take the lock is no proof of another player, so the answer is false and start-up
    // can go on.
    if (taken == kInstanceLockFailed)
    {
        WarningString(Format("Single instance: cannot take the instance lock: %s", strerror(error)));
        return false;
    }
    // A shared hold means another holder was there first. This player keeps its own hold and
    // listens all the same, so that later ones can find it too.
    const bool existed = taken == kInstanceLockShared;
    m_LockFile = lockFile;
    StartListening();
    return m_AlreadyRunning = existed;
}

bool SingleInstanceGuard::FindOtherInstanceWindow()
{
    // Cleared first, so that a failed search cannot leave ActivateOtherInstance with an earlier
    // address.
    m_OtherWindow.clear();
    if (!m_AlreadyRunning || m_IdentityMessage == 0 || m_FileBase.empty())
        return false;
    std::vector<std::string> names;
    if (!ListFolder(m_Folder.c_str(), names))
        return false;
    const EngineString prefix = m_FileBase + "-";
    dynamic_array<EngineString> candidates(kMemTempAlloc);
    for (const std::string& name : names)
    {
        const size_t length = name.size();
        // Accepts the prefix, at least one more character, then ".sock"; the lock and guard files
        // share the stem but fail this test.
        if (length <= prefix.size() + 5 || name.compare(0, prefix.size(), prefix.c_str()) != 0 ||
            name.compare(length - 5, 5, ".sock") != 0)
            continue;
        // Parsing stops at the dot, so "4321.sock" gives 4321. This process's own number is
        // skipped because its own listener would answer the probe.
        const long pid = strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid <= 0 || pid == GetCurrentProcessNumber())
            continue;
        const EngineString path = m_Folder + "/" + name.c_str();
        // Left by a player that ended without cleaning up.
        if (IsProcessGone(pid))
            RemoveFile(path.c_str());
        else
            candidates.push_back(path);
    }

    RequestHeader probe = {kRequestMagic, kIdentityProbe, m_IdentityMessage, 0, 0};
    for (const EngineString& path : candidates)
    {
        int64_t answer = 0;
        // Accepting a connection is not enough: a player with no window yet answers 0 and is
        // passed over.
        if (Exchange(path, probe, nullptr, kProbeTimeoutMs, answer) && answer == static_cast<int64_t>(m_IdentityMessage))
        {
            m_OtherWindow = path;
            return true;
        }
    }
    return false;
}

LRESULT SingleInstanceGuard::ActivateOtherInstance(const char* text)
{
    if (m_OtherWindow.empty())
        return 0;
    const char* data = text ? text : "";
    // The terminating zero is sent and counted, so the longest text is 65535 bytes.
    const size_t size = strlen(data) + 1;
    if (size > kMaxCopyDataSize)
        return 0;
    RequestHeader request = {kRequestMagic, kCopyData, 0, static_cast<uint32_t>(size), 0};
    int64_t answer = 0;
    // A failed exchange gives 0 as well, so the caller cannot tell it from a player that answered
    // 0.
    if (!Exchange(m_OtherWindow, request, data, kActivateTimeoutMs, answer))
        return 0;
    return static_cast<LRESULT>(answer);
}

LRESULT SingleInstanceGuard::HandleIdentityMessage(UINT messageID) const
{
    return messageID == m_IdentityMessage ? static_cast<LRESULT>(m_IdentityMessage) : 0;
}

void SingleInstanceGuard::StartListening()
{
    // The process number in the name, as in "-4321.sock", is what FindOtherInstanceWindow reads
    // back to skip itself and to spot dead players.
    m_SocketPath = m_Folder + "/" + m_FileBase + Format("-%ld.sock", GetCurrentProcessNumber());
    if (!FitsLocalSocketPath(m_SocketPath.c_str()))
    {
        WarningString("Single instance: the runtime folder's path is too long for the instance socket; "
                      "other instances cannot find this one.");
        // The lock stays held, so later players still learn that one is running even though they
        // cannot reach it.
        m_SocketPath.clear();
        return;
    }
    // A socket of this process's number is a dead process's leftover: listening replaces it.
    m_ListenSocket = ListenLocalSocket(m_SocketPath.c_str(), 8);
    if (m_ListenSocket < 0 || !CreateLocalSocketWake(m_Wake))
    {
        WarningString(Format("Single instance: cannot listen for other instances: %s", strerror(errno)));
        StopListening();
        return;
    }
    // Started last, because the thread uses the socket and the wake object from its first step.
    m_Listener = ZARVO_NEW(Thread, kMemThread)();
    m_Listener->SetName("ZarvoSingleInstance");
    m_Listener->Run(ListenerThread, this);
}

void SingleInstanceGuard::StopListening()
{
    if (m_Listener)
    {
        // The signal ends the listener's wait. The join must come before the wake object and the
        // socket are destroyed, as the thread may still be using them.
        SignalLocalSocketWake(m_Wake);
        m_Listener->WaitForExit(true);
        ZARVO_DELETE(m_Listener, kMemThread);
        m_Listener = nullptr;
    }
    DestroyLocalSocketWake(m_Wake);
    if (m_ListenSocket >= 0)
    {
        CloseLocalSocket(m_ListenSocket);
        m_ListenSocket = -1;
        RemoveFile(m_SocketPath.c_str());
    }
}

void* SingleInstanceGuard::ListenerThread(void* argument)
{
    SingleInstanceGuard* guard = static_cast<SingleInstanceGuard*>(argument);
    // The wake signal, or any result other than a connection, ends the loop; a failed accept
    // merely waits for the next one.
    while (WaitForLocalConnection(guard->m_ListenSocket, guard->m_Wake) == kLocalSocketConnection)
    {
        const int connection = AcceptLocalSocket(guard->m_ListenSocket);
        if (connection >= 0)
        {
            guard->ServeConnection(connection);
            CloseLocalSocket(connection);
        }
    }
    return nullptr;
}

void SingleInstanceGuard::ServeConnection(int connection)
{
    // Another user's process gets no answer at all.
    if (!IsLocalPeerThisUser(connection))
        return;
    RequestHeader header;
    if (!ReceiveAllLocal(connection, &header, sizeof(header), kServeTimeoutMs) || header.magic != kRequestMagic)
        return;
    // A probe must carry no data. A request that fits neither kind is dropped without an answer,
    // which makes Exchange return false on the other side.
    const bool probe = header.kind == kIdentityProbe && header.size == 0;
    const bool copyData = header.kind == kCopyData && header.size <= kMaxCopyDataSize;
    if (!probe && !copyData)
        return;
    dynamic_array<char> data(kMemTempAlloc);
    // The size was limited above, before this allocation.
    if (!data.resize_uninitialized(header.size))
        return;
    if (header.size > 0 && !ReceiveAllLocal(connection, data.data(), header.size, kServeTimeoutMs))
        return;

    // Stays 0 while there is no window, which tells a probing player that nothing here can be
    // activated.
    int64_t answer = 0;
    if (HasPlayerWindowForOtherInstances())
    {
        if (probe)
            answer = HandleIdentityMessage(header.messageID);
        else
        {
            const SingleInstanceActivation request = {static_cast<ULONG_PTR>(header.dataKind), data.data(),
                                                      header.size};
            // Runs on the listener thread, and data is freed when this function returns, so the
            // request's pointer must not be kept.
            answer = ActivatePlayerWindowForOtherInstance(request);
        }
    }
    SendAllLocal(connection, &answer, sizeof(answer), kServeTimeoutMs);
}

EngineString GetSingleInstanceName(const EngineString& executablePath)
{
    // Characters, not bytes: a multi-byte character is one "-".
    dynamic_array<size_t> starts(kMemTempAlloc);
    for (size_t i = 0; i < executablePath.size(); ++i)
    {
        // In UTF-8 each continuation byte has the form 10xxxxxx, so only the other bytes start a
        // character: of C3 A9 only C3 is recorded.
        if ((static_cast<unsigned char>(executablePath[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    }
    // Keeps the last 30 characters, the end of the path. "/opt/game.x86_64" is shorter and becomes
    // "-opt-game-x86-64" whole.
    const size_t first = starts.size() > 30 ? starts.size() - 30 : 0;
    EngineString name;
    for (size_t i = first; i < starts.size(); ++i)
    {
        const char c = executablePath[starts[i]];
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        name += plain ? c : '-';
    }
    return name;
}

bool CheckSingleInstance(const EngineString& executablePath)
{
    SingleInstanceGuard* guard = ZARVO_NEW(SingleInstanceGuard, kMemDefault)(GetSingleInstanceName(executablePath).c_str());
    // The old guard must go before the new one looks for the lock, or its hold would be found and
    // taken for another player. The new guard's constructor takes no lock, so making it first does
    // no harm.
    DestroyProcessGuard();
    s_ProcessGuard = guard;
    if (!guard->IsAnotherInstanceRunning())
        return false;
    // Another player that has no window, or does not answer, does not stop this one from starting.
    if (!guard->FindOtherInstanceWindow())
        return false;
    guard->ActivateOtherInstance("dummy");
    return true;
}

SingleInstanceGuard* GetSingleInstanceGuard()
{
    return s_ProcessGuard;
}

bool ShouldExitForSingleInstance(bool singleInstanceRequested, const EngineString& executablePath)
{
    // When single instance is not requested, no guard is made, so this player takes no lock and
    // later ones will not detect it.
    return singleInstanceRequested && CheckSingleInstance(executablePath);
}
