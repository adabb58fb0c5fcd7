/*
 * Keeps the last error code separately for each thread, starting at ERROR_SUCCESS.
 */
#include "Platform/Windows/WinKernel.h"

namespace
{
thread_local DWORD t_LastError = ERROR_SUCCESS;
}

DWORD GetLastError()
{
    return t_LastError;
}

void SetLastError(DWORD error)
{
    t_LastError = error;
}
