#include "Runtime/IMGUI/GUIStyle.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

GUIStyle* GUIStyle::Init()
{
    return ZARVO_NEW(GUIStyle, kMemDefault)();
}

GUIStyle* GUIStyle::InitCopy(const GUIStyle* source)
{
    return source ? ZARVO_NEW(GUIStyle, kMemDefault)(*source) : Init();
}

void GUIStyle::Cleanup(GUIStyle* style)
{
    ZARVO_DELETE(style, kMemDefault);
}
