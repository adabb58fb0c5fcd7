#include "Runtime/Shaders/RuntimeShaderBuilder.h"

#include <cstring>

bool IsSubProgramForOtherRenderer(int renderer, const char* platforms, bool d3d11Level9)
{
    if (!platforms)
        return false;
    // Plain case-sensitive substrings; the trailing blanks keep "gles " from
    // matching "glesdesktop ".
    const char* token;
    switch (renderer)
    {
        case 0: token = "opengl"; break;
        case 1: token = "d3d9"; break;
        case 2:
            if (d3d11Level9 && !std::strstr(platforms, "_9x"))
                return true;
            token = "d3d11";
            break;
        case 3: token = "ps3"; break;
        case 6: token = "xbox360"; break;
        case 8: token = "gles "; break;
        case 9: token = "flash"; break;
        case 10: token = "glesdesktop "; break;
        case 12: token = "psp2"; break;
        case 13: token = "ps4"; break;
        case 14: token = "xboxone"; break;
        default: return false;
    }
    return std::strstr(platforms, token) == nullptr;
}
