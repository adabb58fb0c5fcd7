#pragma once
// The slice of COM the engine calls: new GUIDs.
//
// Windows names its GUID structure GUID; the engine's own GUID type (four
// 32-bit words) takes that name, so the Windows form is only _GUID here.

#include "Platform/Windows/WinKernel.h"

typedef LONG HRESULT;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }
constexpr bool FAILED(HRESULT result) { return result < 0; }

struct _GUID
{
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};

// A new random (version 4) GUID from the kernel's random source.
HRESULT CoCreateGuid(_GUID* guid);

// Task memory: blocks the shell hands out (SHGetKnownFolderPath) and the caller frees.
LPVOID CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(LPVOID memory);
