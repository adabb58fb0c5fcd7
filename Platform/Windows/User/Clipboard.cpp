/*
 * A clipboard held in this process's memory: a table of formats and the global memory handles
 * stored for them. A thread opens it, empties, fills or reads it, and closes it; the data stays
 * after closing. The mutex guards each single call, while openedBy keeps other threads out across
 * the whole sequence between opening and closing.
 */
#include "Platform/Windows/WinUser.h"

#include <mutex>

namespace
{
constexpr int kMaximumFormats = 32;

struct ClipboardEntry
{
    UINT format;
    HANDLE data;
};

struct Clipboard
{
    std::mutex lock;
    DWORD openedBy = 0;  // thread ID, 0 while closed
    int count = 0;
    // The first count entries are in use, with at most one for a given format.
    ClipboardEntry entries[kMaximumFormats];
};

Clipboard& GetClipboard()
{
    static Clipboard clipboard;
    return clipboard;
}

// The caller must hold clipboard.lock. Sets the last error itself, so callers can simply return.
bool OpenedByCaller(Clipboard& clipboard)
{
    if (clipboard.openedBy != GetCurrentThreadId())
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return false;
    }
    return true;
}
} // namespace

BOOL OpenClipboard(HWND)
{
    Clipboard& clipboard = GetClipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    const DWORD caller = GetCurrentThreadId();
    // Opening again on the same thread succeeds but is not counted, so a single CloseClipboard
    // ends it.
    if (clipboard.openedBy != 0 && clipboard.openedBy != caller)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    clipboard.openedBy = caller;
    return TRUE;
}

BOOL CloseClipboard()
{
    Clipboard& clipboard = GetClipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    if (!OpenedByCaller(clipboard))
        return FALSE;
    clipboard.openedBy = 0;
    return TRUE;
}

BOOL EmptyClipboard()
{
    Clipboard& clipboard = GetClipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    if (!OpenedByCaller(clipboard))
        return FALSE;
    // The clipboard owns the stored handles; any that a reader got from GetClipboardData are
    // invalid from here on.
    for (int i = 0; i < clipboard.count; ++i)
        GlobalFree(clipboard.entries[i].data);
    clipboard.count = 0;
    return TRUE;
}

// On success ownership of data passes to the clipboard and the caller must not free it. On a null
// return it stays with the caller.
HANDLE SetClipboardData(UINT format, HANDLE data)
{
    Clipboard& clipboard = GetClipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    if (!OpenedByCaller(clipboard))
        return nullptr;
    // Null data, which on Windows promises to supply the contents later, is not supported.
    if (!data || format == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A size of 0 can mean an empty block or a bad handle. Clearing the error first makes sure
    // that ERROR_INVALID_HANDLE comes from this GlobalSize call and not from an older failure.
    SetLastError(ERROR_SUCCESS);
    if (GlobalSize(data) == 0 && GetLastError() == ERROR_INVALID_HANDLE)
        return nullptr;
    for (int i = 0; i < clipboard.count; ++i)
    {
        if (clipboard.entries[i].format == format)
        {
            // Storing the same handle again must not free it, or the entry would point at released
            // memory.
            if (clipboard.entries[i].data != data)
                GlobalFree(clipboard.entries[i].data);
            clipboard.entries[i].data = data;
            return data;
        }
    }
    // Reached just for a new format, so replacing an existing one still works when the table is
    // full.
    if (clipboard.count == kMaximumFormats)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    clipboard.entries[clipboard.count++] = {format, data};
    return data;
}

// The handle returned still belongs to the clipboard: it must not be freed, and it lasts until its
// format is replaced or the clipboard is emptied.
HANDLE GetClipboardData(UINT format)
{
    Clipboard& clipboard = GetClipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    if (!OpenedByCaller(clipboard))
        return nullptr;
    for (int i = 0; i < clipboard.count; ++i)
        if (clipboard.entries[i].format == format)
            return clipboard.entries[i].data;
    // Tells a format that is absent from a clipboard that is not open, since both return null.
    SetLastError(ERROR_SUCCESS);
    return nullptr;
}

// Needs no prior OpenClipboard; any thread may ask, even while another has it open.
BOOL IsClipboardFormatAvailable(UINT format)
{
    Clipboard& clipboard = GetClipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    for (int i = 0; i < clipboard.count; ++i)
        if (clipboard.entries[i].format == format)
            return TRUE;
    return FALSE;
}
