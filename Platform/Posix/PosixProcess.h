#pragma once
// The process and its user, as the single-instance rule and the scripting
// loader need them. Nothing here logs.

#include <cstddef>
#include <string>
#include <vector>

unsigned GetEffectiveUserID();
long GetCurrentProcessNumber();
// True only when the system says no such process exists; a process of another
// user still counts as running.
bool IsProcessGone(long processID);

// Sets an environment variable of this process (read by libraries it starts later).
bool SetProcessEnvironment(const char* name, const char* value);

// The process's own arguments as the system received them, the program first.
bool ReadProcessArguments(std::vector<std::string>& arguments);

// Runs handler when the process is asked to abort; the handler may only call
// async-signal-safe functions such as WriteToConsoleFromSignal.
void SetAbortSignalHandler(void (*handler)(int));
// Writes to standard output's descriptor (the log file once output is redirected).
void WriteToConsoleFromSignal(const char* text, size_t length);

// The C heap's policy for the whole process, set once at start-up before the
// graphics device is made. Mesa's software driver allocates and frees buffers
// of a few hundred kilobytes on every draw; with glibc's default thresholds
// those come from fresh mappings or a heap top trimmed after each free, so
// every draw faults its pages in again (10,000 sprites in 30 batches took 15
// to 25 times as long as one draw of the same quads). Freed blocks below 4 MB
// stay in the heap and the top is trimmed only past 64 MB. The heap's next
// 2 MiB are made present at once (the scripting runtime's start fills them, and
// a page fault is dear on a virtual machine). Other C libraries: nothing to
// do. Only the first call does anything.
void SetProcessHeapPolicy();

// Makes the pages that hold [from, to) present and writable now, in one call
// (on a virtual machine each fault is a trip out to the host), where the kernel
// can; elsewhere they fault in on first touch as before. Contents are kept.
void MakePagesPresent(void* from, void* to);
