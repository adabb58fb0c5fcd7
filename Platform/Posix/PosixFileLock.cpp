/*
 * Learns whether this process is the first holder by trying for an exclusive flock, then settles
 * on a shared one kept until the descriptor closes.
 */
#include "Platform/Posix/PosixFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
void Lock(int file, int operation)
{
    // A signal can interrupt a waiting flock, so EINTR alone retries; any other error ends the
    // loop.
    while (flock(file, operation) != 0 && errno == EINTR)
    {
    }
}
} // namespace

InstanceLockResult TakeInstanceLock(const char* lockPath, const char* guardPath, int& lockFile, int& error)
{
    lockFile = -1;
    error = 0;
    const int file = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0)
    {
        error = errno;
        return error == EACCES || error == EPERM ? kInstanceLockDenied : kInstanceLockFailed;
    }
    const int guard = open(guardPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (guard < 0)
    {
        error = errno;
        close(file);
        return kInstanceLockFailed;
    }
    Lock(guard, LOCK_EX);
    InstanceLockResult result = kInstanceLockFirst;
    // Holders keep their shared locks for life, so a blocking exclusive request would wait for
    // them all to go; LOCK_NB fails at once with EWOULDBLOCK.
    if (flock(file, LOCK_EX | LOCK_NB) == 0)
        Lock(file, LOCK_SH);
    else if (errno == EWOULDBLOCK)
    {
        result = kInstanceLockShared;
        Lock(file, LOCK_SH);
    }
    else
    {
        error = errno;
        result = kInstanceLockFailed;
    }
    Lock(guard, LOCK_UN);
    close(guard);
    if (result == kInstanceLockFailed)
        close(file);
    else
        lockFile = file;
    return result;
}

void ReleaseInstanceLock(int lockFile)
{
    // Closing gives up the flock; the -1 left by a failed take is ignored.
    if (lockFile >= 0)
        close(lockFile);
}
