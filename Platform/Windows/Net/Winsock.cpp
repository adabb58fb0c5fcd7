/*
 * Maps Winsock's start-up, error and close calls onto POSIX sockets, which need no set-up.
 */
#include "Platform/Windows/WinNet.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

int WSAStartup(WORD versionRequested, WSADATA* data)
{
    if (data)
    {
        std::memset(data, 0, sizeof(*data));
        data->wVersion = versionRequested;
        data->wHighVersion = MAKEWORD(2, 2);
        std::strncpy(data->szDescription, "POSIX sockets", sizeof(data->szDescription) - 1);
    }
    return 0;
}

int WSACleanup()
{
    return 0;
}

int WSAGetLastError()
{
    // Valid until another call changes errno, so read it right after the failure.
    return errno;
}

int closesocket(SOCKET socket)
{
    return ::close(socket) == 0 ? 0 : SOCKET_ERROR;
}
