// A window's input context is the window itself: the X layer keeps one input
// method context per attached window, so the handle needs no record of its own.

#include "Platform/Windows/WinImm.h"

#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/User/X11Windows.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
HWND WindowOf(HIMC context)
{
    return reinterpret_cast<HWND>(context);
}
} // namespace

// The window handle doubles as the context, so WindowOf can simply cast it back. Null means no
// window was given or the X layer has no context for it.
HIMC ImmGetContext(HWND window)
{
    return window && x11::ImeHasContext(window) ? reinterpret_cast<HIMC>(window) : nullptr;
}

// ImmGetContext hands out the window's own handle and takes no reference, so there is nothing to
// give back.
BOOL ImmReleaseContext(HWND, HIMC)
{
    return TRUE;
}

// The context argument is ignored: only a request with IACE_DEFAULT is served, and other flags,
// zero included, fail.
BOOL ImmAssociateContextEx(HWND window, HIMC, DWORD flags)
{
    if (!(flags & IACE_DEFAULT))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return x11::ImeAttach(window, true) ? TRUE : FALSE;
}

HIMC ImmAssociateContext(HWND window, HIMC context)
{
    // Read before ImeAttach, which can change what ImmGetContext answers.
    const HIMC previous = ImmGetContext(window);
    // Only null or non-null counts; the handle's value is not used.
    x11::ImeAttach(window, context != nullptr);
    return previous;
}

LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD length)
{
    if (!context || (index != static_cast<DWORD>(GCS_COMPSTR) && index != static_cast<DWORD>(GCS_RESULTSTR)))
        return IMM_ERROR_GENERAL;
    const std::u16string text = index == static_cast<DWORD>(GCS_COMPSTR) ? x11::ImeComposition(WindowOf(context))
                                                                          : x11::ImeResult(WindowOf(context));
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
    // A size query returns here, before the take below, so asking for a result's length leaves it
    // pending.
    if (!buffer || length == 0)
        return static_cast<LONG>(bytes);
    // Whole units only, as many as fit.
    const DWORD copied = std::min(bytes, length & ~1u);
    // With 6 bytes of text and a length of 5, 4 bytes are copied and, for a result, 2 units taken.
    // No terminator is written.
    std::memcpy(buffer, text.data(), copied);
    // A result read is taken: commits that came meanwhile wait for the next read.
    if (index == static_cast<DWORD>(GCS_RESULTSTR))
        x11::ImeTakeResult(WindowOf(context), copied / sizeof(char16_t));
    return static_cast<LONG>(copied);
}

BOOL ImmSetCompositionStringW(HIMC context, DWORD index, const void*, DWORD compositionLength, const void*,
                              DWORD readingLength)
{
    // Clearing is the one change accepted: SCS_SETSTR with both lengths zero. The string pointers
    // are never read.
    if (!context || index != SCS_SETSTR || compositionLength != 0 || readingLength != 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    x11::ImeClear(WindowOf(context));
    return TRUE;
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open)
{
    if (!context)
        return FALSE;
    x11::ImeSetOpen(WindowOf(context), open != FALSE);
    return TRUE;
}

BOOL ImmGetOpenStatus(HIMC context)
{
    // FALSE stands for a null context as well as a closed one.
    return context && x11::ImeIsOpen(WindowOf(context)) ? TRUE : FALSE;
}

BOOL ImmGetConversionStatus(HIMC context, DWORD* conversion, DWORD* sentence)
{
    if (!context)
        return FALSE;
    // Either pointer may be null when the caller wants just the other value.
    if (conversion)
        *conversion = x11::ImeComposing(WindowOf(context)) ? IME_CMODE_NATIVE : 0;
    if (sentence)
        *sentence = 0;
    return TRUE;
}
