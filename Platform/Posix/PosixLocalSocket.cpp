/*
 * Carries byte streams between processes over Unix sockets. A server listens, blocks in
 * WaitForLocalConnection, and accepts once that reports a connection; a client gets a connection
 * from ConnectLocalSocket only after its peer's user has been checked. Connected sockets are
 * non-blocking, so the transfer functions loop over partial results and use poll to wait. A pipe
 * serves as the wake, letting one poll watch it together with the listener.
 */
#include "Platform/Posix/PosixLocalSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
bool MakeAddress(const char* path, sockaddr_un& address)
{
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const size_t length = strlen(path);
    // The path must leave room for the terminating zero that memset supplied: with Linux's
    // 108-byte sun_path, 107 characters fit and 108 do not.
    if (length >= sizeof(address.sun_path))
        return false;
    memcpy(address.sun_path, path, length);
    return true;
}

bool WaitFor(int descriptor, short events, int timeoutMs)
{
    pollfd entry = {descriptor, events, 0};
    for (;;)
    {
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // An error or hang-up without the requested event counts as not ready.
        return ready > 0 && (entry.revents & events);
    }
}
} // namespace

bool FitsLocalSocketPath(const char* path)
{
    sockaddr_un address;
    return MakeAddress(path, address);
}

int ConnectLocalSocket(const char* path)
{
    sockaddr_un address;
    if (!MakeAddress(path, address))
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connection < 0)
        return -1;
    if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        // close may change errno, so the reason connect failed is kept across it.
        const int error = errno;
        close(connection);
        errno = error;
        return -1;
    }
    if (!IsLocalPeerThisUser(connection))
    {
        close(connection);
        errno = EACCES;
        return -1;
    }
    return connection;
}

int ListenLocalSocket(const char* path, int backlog)
{
    sockaddr_un address;
    if (!MakeAddress(path, address))
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    // bind fails when the path already exists, even if no process listens there any more. The
    // result is ignored because a missing file is the usual case.
    unlink(path);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, backlog) != 0)
    {
        const int error = errno;
        close(listener);
        errno = error;
        return -1;
    }
    return listener;
}

// The listener itself is blocking, so calling this without a pending connection waits. The peer's
// user is not looked at here; IsLocalPeerThisUser does that on the returned connection.
int AcceptLocalSocket(int listener)
{
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

bool IsLocalPeerThisUser(int connection)
{
    ucred credentials;
    socklen_t length = sizeof(credentials);
    return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == geteuid();
}

// Tries to send first and polls only when the socket's buffer is full. The timeout applies to each
// wait, not to the whole transfer. After false, part of the data may already have gone out, so the
// stream cannot be resumed at a message boundary.
bool SendAllLocal(int connection, const void* data, size_t size, int timeoutMs)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would by
        // default end the process.
        const ssize_t sent = send(connection, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
        {
            bytes += sent;
            size -= static_cast<size_t>(sent);
        }
        else if (sent < 0 && errno == EINTR)
            continue;
        else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (!WaitFor(connection, POLLOUT, timeoutMs))
                return false;
        }
        else
            return false;
    }
    return true;
}

bool ReceiveAllLocal(int connection, void* data, size_t size, int timeoutMs)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0)
    {
        if (!WaitFor(connection, POLLIN, timeoutMs))
            return false;
        const ssize_t got = recv(connection, bytes, size, MSG_DONTWAIT);
        // Zero means the peer closed before all of size arrived, which falls through to failure.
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

void CloseLocalSocket(int connection)
{
    if (connection >= 0)
        close(connection);
}

bool CreateLocalSocketWake(LocalSocketWake& wake)
{
    return pipe2(wake.ends, O_CLOEXEC) == 0;
}

void SignalLocalSocketWake(LocalSocketWake& wake)
{
    const char byte = 1;
    while (write(wake.ends[1], &byte, 1) < 0 && errno == EINTR)
    {
    }
}

void DestroyLocalSocketWake(LocalSocketWake& wake)
{
    for (int& end : wake.ends)
    {
        if (end >= 0)
            close(end);
        // Marks the end as closed, so a second call does not close a descriptor number that has
        // since been reused.
        end = -1;
    }
}

LocalSocketWaitResult WaitForLocalConnection(int listener, const LocalSocketWake& wake)
{
    for (;;)
    {
        pollfd entries[2] = {{listener, POLLIN, 0}, {wake.ends[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return kLocalSocketWaitFailed;
        }
        // The wake is tested first, so it wins over a connection that is ready at the same moment.
        // Its byte is not read here, so later waits on the same wake return at once too.
        if (entries[1].revents)
            return kLocalSocketWoken;
        if (entries[0].revents & POLLIN)
            return kLocalSocketConnection;
    }
}
