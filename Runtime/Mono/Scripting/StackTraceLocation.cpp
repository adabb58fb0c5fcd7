#include "Runtime/Mono/Scripting/StackTraceLocation.h"

#include "Runtime/CoreServices/Strings/StringUtility.h"

#include <unistd.h>

namespace
{
// A drive-letter path as written by the scripts' compiler on another system, or a POSIX absolute path.
bool IsAbsoluteLocation(const EngineString& file)
{
    return (!file.empty() && file[0] == '/') || (file.size() >= 2 && file[1] == ':');
}

// The engine's current folder is the data folder.
EngineString GetCurrentFolderPath()
{
    char buffer[4096];
    if (!getcwd(buffer, sizeof(buffer)))
        return EngineString();
    return EngineString(buffer);
}
} // namespace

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
    const EngineString currentFolder = GetCurrentFolderPath();
    if ((!currentFolder.empty() && BeginsWith(file, currentFolder.c_str())) || !IsAbsoluteLocation(file))
        return false;

    int nextLine = 0;
    EngineString nextFile;
    while (ParseStackTraceLocation(trace, position, nextLine, nextFile))
    {
        if (!IsAbsoluteLocation(nextFile))
        {
            line = nextLine;
            file = nextFile;
            break;
        }
    }
    return true;
}
