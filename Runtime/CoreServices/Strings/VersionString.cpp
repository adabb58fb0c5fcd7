#include "Runtime/CoreServices/Strings/VersionString.h"

namespace
{
inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

uint32_t ReleaseTypeFromLetter(char letter)
{
    switch (letter)
    {
    case 'a': case 'A': return 2;
    case 'b': case 'B': return 3;
    case 'd': case 'D':
    case 'f': case 'F':
    case 'r': case 'R': return 4;
    case 'p': case 'P': return 5;
    default: return 0;
    }
}

uint32_t Digit(int value)
{
    // Fields are single decimal digits; anything else keeps its last digit.
    const int d = value % 10;
    return static_cast<uint32_t>(d < 0 ? -d : d);
}

uint32_t Pack(int major, int minor, int patch, uint32_t type, int build)
{
    return Digit(major / 10) << 28 | Digit(major) << 24 | Digit(minor) << 20 | Digit(patch) << 16 | (type & 7) << 13 |
           Digit(build / 100) << 8 | Digit(build / 10) << 4 | Digit(build);
}
} // namespace

uint32_t ParseVersionString(const char* text)
{
    if (!text || text[0] == '\0')
        return 0;
    const uint32_t kFinal = 4;
    const char* p = text;
    int major = *p++ - '0';
    if (IsDigit(*p))
        major = major * 10 + (*p++ - '0');

    // Minor and patch: "." and one digit each; a missing "." leaves the field 0
    // and the character is read as the next field.
    int fields[2] = {0, 0};
    for (int& field : fields)
    {
        if (*p == '\0')
            return Pack(major, fields[0], fields[1], kFinal, 0);
        if (*p == '.')
        {
            ++p;
            if (*p == '\0')
                return Pack(major, fields[0], fields[1], kFinal, 0);
            field = *p++ - '0';
        }
    }

    if (*p == '\0')
        return Pack(major, fields[0], fields[1], kFinal, 0);
    const uint32_t type = ReleaseTypeFromLetter(*p++);
    // Up to three build characters, taken as digits without a check.
    int build = 0;
    for (int i = 0; i < 3 && *p != '\0'; ++i)
        build = build * 10 + (*p++ - '0');
    return Pack(major, fields[0], fields[1], type, build);
}
