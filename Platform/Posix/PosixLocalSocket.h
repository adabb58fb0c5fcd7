#pragma once
// Unix stream sockets between processes of one user: a listener at a path, and
// connections that refuse, on both ends, a peer running as another user.
// Sends and receives wait at most their timeout. Nothing here logs; failures
// leave errno set.

#include <cstddef>

// Whether a socket can live at the path (the system limits its length).
bool FitsLocalSocketPath(const char* path);
// Connects without waiting: a listener whose queue is full counts as busy.
// -1 on failure (EACCES for another user's listener).
int ConnectLocalSocket(const char* path);
// Listens at the path, replacing whatever socket file was there; -1 on failure.
int ListenLocalSocket(const char* path, int backlog);
// The next connection (non-blocking), or -1.
int AcceptLocalSocket(int listener);
bool IsLocalPeerThisUser(int socket);
bool SendAllLocal(int socket, const void* data, size_t size, int timeoutMs);
bool ReceiveAllLocal(int socket, void* data, size_t size, int timeoutMs);
void CloseLocalSocket(int socket);

// Lets another thread end a listener's wait.
struct LocalSocketWake
{
    int ends[2] = {-1, -1};
};
bool CreateLocalSocketWake(LocalSocketWake& wake);
void SignalLocalSocketWake(LocalSocketWake& wake);
void DestroyLocalSocketWake(LocalSocketWake& wake);

enum LocalSocketWaitResult
{
    kLocalSocketConnection,  // AcceptLocalSocket will not wait
    kLocalSocketWoken,
    kLocalSocketWaitFailed,
};
// Waits without a time limit for a connection to the listener or the wake.
LocalSocketWaitResult WaitForLocalConnection(int listener, const LocalSocketWake& wake);
