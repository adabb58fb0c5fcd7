#include "Runtime/PlayerShell/SingleInstance/SingleInstanceGuard.h"

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/PlayerShell/Services/Files/SystemFolders.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// One request: header, then size bytes of data.
struct RequestHeader
{
    uint32_t magic;
    uint32_t kind;
    uint32_t messageID;
    uint32_t size;
    uint64_t dataKind;
};
constexpr uint32_t kRequestMagic = 0x3149535Au;  // "ZSI1"
constexpr uint32_t kIdentityProbe = 1;
constexpr uint32_t kCopyData = 2;
constexpr uint32_t kMaxCopyDataSize = 64 * 1024;
constexpr int kProbeTimeoutMs = 200;
constexpr int kActivateTimeoutMs = 5000;
constexpr int kServeTimeoutMs = 1000;
// Registered window messages and clipboard formats are numbered 0xC000-0xFFFF.
constexpr UINT kFirstRegisteredMessage = 0xC000;
const char kFilePrefix[] = "zarvo-single-instance-";

struct ActivationHook
{
    std::mutex lock;
    SingleInstanceActivationHandler handler = nullptr;
    void* userData = nullptr;
};

ActivationHook& Hook()
{
    static ActivationHook* s_Hook = new ActivationHook();
    return *s_Hook;
}

SingleInstanceGuard* s_ProcessGuard = nullptr;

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
    if (display && *display)
        return display;
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return wayland ? wayland : "";
}

// A folder only this user can enter: nobody else can plant a lock or a socket.
bool IsPrivateFolder(const char* path)
{
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

bool GetRuntimeFolder(EngineString& folder)
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime))
    {
        folder = runtime;
        return true;
    }
    const EngineString temp = GetTempFolder();
    if (temp.empty())
        return false;
    folder = temp + Format("zarvo-%u", static_cast<unsigned>(geteuid()));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(folder.c_str());
}

void LockFile(int file, int operation)
{
    while (flock(file, operation) != 0 && errno == EINTR)
    {
    }
}

bool WaitFor(int descriptor, short events, int timeoutMs)
{
    pollfd entry = {descriptor, events, 0};
    for (;;)
    {
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (entry.revents & events);
    }
}

bool SendAll(int socket, const void* data, size_t size, int timeoutMs)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            bytes += sent;
            size -= static_cast<size_t>(sent);
        }
        else if (sent < 0 && errno == EINTR)
            continue;
        else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (!WaitFor(socket, POLLOUT, timeoutMs))
                return false;
        }
        else
            return false;
    }
    return true;
}

bool ReceiveAll(int socket, void* data, size_t size, int timeoutMs)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0)
    {
        if (!WaitFor(socket, POLLIN, timeoutMs))
            return false;
        const ssize_t got = recv(socket, bytes, size, MSG_DONTWAIT);
        if (got > 0)
        {
            bytes += got;
            size -= static_cast<size_t>(got);
        }
        else if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        else
            return false;
    }
    return true;
}

bool PeerIsThisUser(int socket)
{
    ucred credentials;
    socklen_t length = sizeof(credentials);
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == geteuid();
}

bool MakeSocketAddress(const EngineString& path, sockaddr_un& address)
{
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// Connects without waiting: a player whose queue is full counts as hung.
int ConnectTo(const EngineString& path)
{
    sockaddr_un address;
    if (!MakeSocketAddress(path, address))
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return -1;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        const int error = errno;
        close(socket);
        errno = error;
        return -1;
    }
    if (!PeerIsThisUser(socket))
    {
        close(socket);
        errno = EACCES;
        return -1;
    }
    return socket;
}

// One request and its answer; false when the player does not answer in time.
bool Exchange(const EngineString& path, const RequestHeader& header, const void* data, int timeoutMs,
              int64_t& answer)
{
    const int socket = ConnectTo(path);
    if (socket < 0)
        return false;
    const bool answered = SendAll(socket, &header, sizeof(header), timeoutMs) &&
                          SendAll(socket, data, header.size, timeoutMs) &&
                          ReceiveAll(socket, &answer, sizeof(answer), timeoutMs);
    close(socket);
    return answered;
}

void DestroyProcessGuard()
{
    SingleInstanceGuard* guard = s_ProcessGuard;
    s_ProcessGuard = nullptr;
    ZARVO_DELETE(guard, kMemDefault);
}

RegisterRuntimeInitializeAndCleanup s_ReleaseGuardAtExit(nullptr, DestroyProcessGuard);
} // namespace

void SetSingleInstanceActivationHandler(SingleInstanceActivationHandler handler, void* userData)
{
    ActivationHook& hook = Hook();
    std::lock_guard<std::mutex> guard(hook.lock);
    hook.handler = handler;
    hook.userData = userData;
}

SingleInstanceGuard::SingleInstanceGuard(const char* name)
    : m_Name(name ? name : "")
    , m_LockFile(-1)
    , m_ListenSocket(-1)
    , m_WakePipe{-1, -1}
    , m_Listener(nullptr)
    , m_AlreadyRunning(false)
{
    const EngineString identity = m_Name + "IdentityMessage";
    m_IdentityMessage =
        kFirstRegisteredMessage + static_cast<UINT>(Fnv1a64(identity.data(), identity.size()) % 0x4000u);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    StopListening();
    if (m_LockFile >= 0)
        close(m_LockFile);
}

bool SingleInstanceGuard::IsAnotherInstanceRunning()
{
    // A second call finds this guard's own hold, as a second creation of a
    // named mutex in one process does.
    if (m_LockFile >= 0)
        return m_AlreadyRunning = true;

    m_MutexName = m_Name + "-SingleInstanceMutex-" + DesktopName();
    m_AlreadyRunning = false;
    if (!GetRuntimeFolder(m_Folder))
    {
        WarningString("Single instance: no private runtime folder for the instance lock; "
                      "other instances cannot be detected.");
        return false;
    }
    m_FileBase = Format("%s%016llx", kFilePrefix,
                        static_cast<unsigned long long>(Fnv1a64(m_MutexName.data(), m_MutexName.size())));
    const EngineString stem = m_Folder + "/" + m_FileBase;

    const int lockFile = open((stem + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFile < 0)
    {
        if (errno == EACCES || errno == EPERM)
            return m_AlreadyRunning = true;
        WarningString(Format("Single instance: cannot open the instance lock: %s", strerror(errno)));
        return false;
    }
    // Everyone holds the lock shared for life; an exclusive attempt tells
    // whether anyone else does. The guard file keeps a first process from
    // slipping in while another turns its exclusive hold into a shared one.
    const int guardFile = open((stem + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (guardFile < 0)
    {
        WarningString(Format("Single instance: cannot open the instance lock: %s", strerror(errno)));
        close(lockFile);
        return false;
    }
    LockFile(guardFile, LOCK_EX);
    bool existed = false;
    int lockError = 0;
    if (flock(lockFile, LOCK_EX | LOCK_NB) == 0)
        LockFile(lockFile, LOCK_SH);
    else if (errno == EWOULDBLOCK)
    {
        existed = true;
        LockFile(lockFile, LOCK_SH);
    }
    else
        lockError = errno;
    LockFile(guardFile, LOCK_UN);
    close(guardFile);
    if (lockError != 0)
    {
        WarningString(Format("Single instance: cannot take the instance lock: %s", strerror(lockError)));
        close(lockFile);
        return false;
    }
    m_LockFile = lockFile;
    StartListening();
    return m_AlreadyRunning = existed;
}

bool SingleInstanceGuard::FindOtherInstanceWindow()
{
    m_OtherWindow.clear();
    if (!m_AlreadyRunning || m_IdentityMessage == 0 || m_FileBase.empty())
        return false;
    DIR* folder = opendir(m_Folder.c_str());
    if (!folder)
        return false;
    const EngineString prefix = m_FileBase + "-";
    dynamic_array<EngineString> candidates(kMemTempAlloc);
    while (dirent* entry = readdir(folder))
    {
        const size_t length = strlen(entry->d_name);
        if (length <= prefix.size() + 5 || strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0 ||
            strcmp(entry->d_name + length - 5, ".sock") != 0)
            continue;
        const long pid = strtol(entry->d_name + prefix.size(), nullptr, 10);
        if (pid <= 0 || pid == static_cast<long>(getpid()))
            continue;
        const EngineString path = m_Folder + "/" + entry->d_name;
        // Left by a player that ended without cleaning up.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            unlink(path.c_str());
        else
            candidates.push_back(path);
    }
    closedir(folder);

    RequestHeader probe = {kRequestMagic, kIdentityProbe, m_IdentityMessage, 0, 0};
    for (const EngineString& path : candidates)
    {
        int64_t answer = 0;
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
    const size_t size = strlen(data) + 1;
    if (size > kMaxCopyDataSize)
        return 0;
    RequestHeader request = {kRequestMagic, kCopyData, 0, static_cast<uint32_t>(size), 0};
    int64_t answer = 0;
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
    m_SocketPath = m_Folder + "/" + m_FileBase + Format("-%ld.sock", static_cast<long>(getpid()));
    sockaddr_un address;
    if (!MakeSocketAddress(m_SocketPath, address))
    {
        WarningString("Single instance: the runtime folder's path is too long for the instance socket; "
                      "other instances cannot find this one.");
        m_SocketPath.clear();
        return;
    }
    // A socket of this process's number is a dead process's leftover.
    unlink(m_SocketPath.c_str());
    m_ListenSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_ListenSocket < 0 || bind(m_ListenSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_ListenSocket, 8) != 0 || pipe2(m_WakePipe, O_CLOEXEC) != 0)
    {
        WarningString(Format("Single instance: cannot listen for other instances: %s", strerror(errno)));
        StopListening();
        return;
    }
    m_Listener = ZARVO_NEW(Thread, kMemThread)();
    m_Listener->SetName("ZarvoSingleInstance");
    m_Listener->Run(ListenerThread, this);
}

void SingleInstanceGuard::StopListening()
{
    if (m_Listener)
    {
        const char wake = 1;
        while (write(m_WakePipe[1], &wake, 1) < 0 && errno == EINTR)
        {
        }
        m_Listener->WaitForExit(true);
        ZARVO_DELETE(m_Listener, kMemThread);
        m_Listener = nullptr;
    }
    for (int& end : m_WakePipe)
    {
        if (end >= 0)
            close(end);
        end = -1;
    }
    if (m_ListenSocket >= 0)
    {
        close(m_ListenSocket);
        m_ListenSocket = -1;
        unlink(m_SocketPath.c_str());
    }
}

void* SingleInstanceGuard::ListenerThread(void* argument)
{
    SingleInstanceGuard* guard = static_cast<SingleInstanceGuard*>(argument);
    for (;;)
    {
        pollfd entries[2] = {{guard->m_ListenSocket, POLLIN, 0}, {guard->m_WakePipe[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (entries[1].revents)
            break;
        if (entries[0].revents & POLLIN)
        {
            const int connection = accept4(guard->m_ListenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection >= 0)
            {
                guard->ServeConnection(connection);
                close(connection);
            }
        }
    }
    return nullptr;
}

void SingleInstanceGuard::ServeConnection(int connection)
{
    // Another user's process gets no answer at all.
    if (!PeerIsThisUser(connection))
        return;
    RequestHeader header;
    if (!ReceiveAll(connection, &header, sizeof(header), kServeTimeoutMs) || header.magic != kRequestMagic)
        return;
    const bool probe = header.kind == kIdentityProbe && header.size == 0;
    const bool copyData = header.kind == kCopyData && header.size <= kMaxCopyDataSize;
    if (!probe && !copyData)
        return;
    dynamic_array<char> data(kMemTempAlloc);
    if (!data.resize_uninitialized(header.size))
        return;
    if (header.size > 0 && !ReceiveAll(connection, data.data(), header.size, kServeTimeoutMs))
        return;

    ActivationHook& hook = Hook();
    SingleInstanceActivationHandler handler;
    void* userData;
    {
        std::lock_guard<std::mutex> lock(hook.lock);
        handler = hook.handler;
        userData = hook.userData;
    }
    int64_t answer = 0;
    if (handler)
    {
        if (probe)
            answer = HandleIdentityMessage(header.messageID);
        else
        {
            const SingleInstanceActivation request = {static_cast<ULONG_PTR>(header.dataKind), data.data(),
                                                      header.size};
            answer = handler(request, userData);
        }
    }
    SendAll(connection, &answer, sizeof(answer), kServeTimeoutMs);
}

EngineString GetSingleInstanceName(const EngineString& executablePath)
{
    // Characters, not bytes: a multi-byte character is one "-".
    dynamic_array<size_t> starts(kMemTempAlloc);
    for (size_t i = 0; i < executablePath.size(); ++i)
    {
        if ((static_cast<unsigned char>(executablePath[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    }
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
    DestroyProcessGuard();
    s_ProcessGuard = guard;
    if (!guard->IsAnotherInstanceRunning())
        return false;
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
    return singleInstanceRequested && CheckSingleInstance(executablePath);
}
