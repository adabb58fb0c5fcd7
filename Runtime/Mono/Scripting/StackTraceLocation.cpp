#include "Runtime/Mono/Scripting/StackTraceLocation.h"

#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

bool ParseStackTraceLocation(const EngineString& trace, size_t& position, int& line, EngineString& file)
{
    size_t at = trace.find("(at ", position);
    if (at == EngineString::npos)
        return false;
    const size_t start = at + 4;
    position = start;
    // Skips the colon of a drive letter.
    size_t colon = trace.find(':', trace.size() > start + 2 ? start + 2 : start);
    if (colon == EngineString::npos)
        return false;
    file = trace.substr(start, colon - start);
    for (char& c : file)
        if (c == '\\')
            c = '/';
    line = StringToInt(trace.c_str() + colon + 1);
    position = colon;
    return true;
}

bool FindStackTraceFileAndLine(const EngineString& trace, int& line, EngineString& file)
{
    size_t position = 0;
    if (!ParseStackTraceLocation(trace, position, line, file))
        return false;
    // The engine's current folder is the data folder: a location there is the
    // engine's own managed code. Absolute paths also come drive-lettered from
    // scripts compiled on another system.
    const EngineString currentFolder = GetCurrentFolder();
    if ((!currentFolder.empty() && BeginsWith(file, currentFolder.c_str())) || !IsAbsolutePath(file))
        return false;

    int nextLine = 0;
    EngineString nextFile;
    while (ParseStackTraceLocation(trace, position, nextLine, nextFile))
    {
        if (!IsAbsolutePath(nextFile))
        {
            line = nextLine;
            file = nextFile;
            break;
        }
    }
    return true;
}
