#pragma once
// The input-method calls of a window. With an X display a window's input
// context is an X input context of the desktop's input method (XIM): its
// pre-edit text arrives as WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION
// (GCS_COMPSTR, then GCS_RESULTSTR for the committed text) and
// WM_IME_ENDCOMPOSITION. Without a display there is no input method, and a
// window has no input context.
//
//   ImmAssociateContextEx(window, nullptr, IACE_DEFAULT);
//   HIMC context = ImmGetContext(window);
//   LONG bytes = ImmGetCompositionStringW(context, GCS_COMPSTR, nullptr, 0);
//   ImmReleaseContext(window, context);

#include "Platform/Windows/WinUser.h"

struct HIMC__;
typedef HIMC__* HIMC;

constexpr DWORD IACE_DEFAULT = 0x0010;
constexpr DWORD SCS_SETSTR = 0x0009;
constexpr DWORD IME_CMODE_NATIVE = 0x0001;
constexpr LONG IMM_ERROR_GENERAL = -2;

// Null when the window has none (no input method, or detached).
HIMC ImmGetContext(HWND window);
BOOL ImmReleaseContext(HWND window, HIMC context);
// IACE_DEFAULT gives the window its default context back.
BOOL ImmAssociateContextEx(HWND window, HIMC context, DWORD flags);
// A null context detaches the window's; the previous one is returned.
HIMC ImmAssociateContext(HWND window, HIMC context);
// GCS_COMPSTR or GCS_RESULTSTR as UTF-16; buffer null or length 0 asks for
// the size in bytes. IMM_ERROR_GENERAL for another index. Reading the result
// into a buffer takes what was read: each commit's message finds the text
// committed since the last read, never the same text twice.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD length);
// SCS_SETSTR with empty strings ends the composition; other text is refused
// (the desktop's input method owns its text).
BOOL ImmSetCompositionStringW(HIMC context, DWORD index, const void* composition, DWORD compositionLength,
                              const void* reading, DWORD readingLength);
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
BOOL ImmGetOpenStatus(HIMC context);
// The desktop's input methods convert into their own script: native whenever one is composing.
BOOL ImmGetConversionStatus(HIMC context, DWORD* conversion, DWORD* sentence);
