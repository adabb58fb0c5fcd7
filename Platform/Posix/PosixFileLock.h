#pragma once
// A named lock that lives as long as any holder: a file that every process of
// the name locks shared for life. An exclusive attempt tells whether another
// holder exists, and the lock goes with the last holder however it ends.

enum InstanceLockResult
{
    kInstanceLockFirst,    // taken; no other holder
    kInstanceLockShared,   // taken; another process holds it too
    kInstanceLockDenied,   // the lock file exists but this user may not open it
    kInstanceLockFailed,   // see the error number
};

// Takes the lock of lockPath (created with rights for the user alone; a
// symbolic link is refused). On success lockFile is the descriptor to keep,
// and to hand to ReleaseInstanceLock. The guard file, locked only for the
// moment, keeps a first process from slipping in while another turns its
// exclusive hold into a shared one.
InstanceLockResult TakeInstanceLock(const char* lockPath, const char* guardPath, int& lockFile, int& error);
void ReleaseInstanceLock(int lockFile);
