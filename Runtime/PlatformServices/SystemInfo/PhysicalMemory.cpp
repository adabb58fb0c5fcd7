/*
 * Asks the system for the total physical memory in bytes and turns it into whole megabytes.
 */
#include "Runtime/PlatformServices/SystemInfo/PhysicalMemory.h"

#include "Platform/Windows/WinKernel.h"

#include <climits>

int PhysicalMemoryBytesToMB(unsigned long long bytes)
{
    // 1048577 bytes give 1 from the shift plus 1 for the leftover byte: 2.
    const unsigned long long megabytes = (bytes >> 20) + ((bytes & ((1ull << 20) - 1)) != 0 ? 1 : 0);
    return megabytes > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(megabytes);
}

int GetPhysicalMemoryMB()
{
    MEMORYSTATUSEX status = {};
    // The call reads dwLength to recognise the structure, so it is set first.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return PhysicalMemoryBytesToMB(status.ullTotalPhys);
}
