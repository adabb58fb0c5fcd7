#include "Platform/Windows/WinKernel.h"

#include <pthread.h>

static_assert(sizeof(pthread_key_t) <= sizeof(DWORD), "TLS index must fit a DWORD");

DWORD TlsAlloc()
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return TLS_OUT_OF_INDEXES;
    }
    // A key equal to the failure value would be unusable: keep it and ask again.
    if (static_cast<DWORD>(key) == TLS_OUT_OF_INDEXES)
        return TlsAlloc();
    return static_cast<DWORD>(key);
}

BOOL TlsFree(DWORD index)
{
    if (index == TLS_OUT_OF_INDEXES || pthread_key_delete(static_cast<pthread_key_t>(index)) != 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

LPVOID TlsGetValue(DWORD index)
{
    if (index == TLS_OUT_OF_INDEXES)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Windows clears the last error on success so that a stored null can be told from a failure.
    SetLastError(ERROR_SUCCESS);
    return pthread_getspecific(static_cast<pthread_key_t>(index));
}

BOOL TlsSetValue(DWORD index, LPVOID value)
{
    if (index == TLS_OUT_OF_INDEXES || pthread_setspecific(static_cast<pthread_key_t>(index), value) != 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
