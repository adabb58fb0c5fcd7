#pragma once
// What the player's crash path needs of the crash handler (CrashHandler),
// which writes a report folder when the player dies of an unhandled exception.

#include "Platform/Windows/WinKernel.h"

struct EXCEPTION_POINTERS;

// Called while a report is written, with the report folder's path (UTF-8).
typedef void (*CrashHandlerCallback)(const char* crashFolder);

class CrashHandlerInterface
{
public:
    virtual ~CrashHandlerInterface() {}

    virtual void SetUserCallback(CrashHandlerCallback callback) = 0;
    // Set: no message box after a report.
    virtual void SetNoDialog(bool noDialog) = 0;
    // Becomes the installed handler (at most one is); Uninstall puts back the
    // unhandled-exception filter that was in place before.
    virtual bool Install() = 0;
    virtual bool Uninstall() = 0;
    virtual bool IsInstalled() const = 0;
    // Lists a further file in the report (the output log).
    virtual void AddFile(const char* path, const char* description) = 0;
    // Writes the report; returns the unhandled-exception filter's answer.
    virtual LONG ProcessException(EXCEPTION_POINTERS* exception) = 0;
};
