/*
 * Holds the shader library's shared state in one static object and builds it on demand.
 * GetGlobalProperties and GetDefaultTexEnv initialise first, so callers need no set-up call. After
 * CleanupShaderSystem the next such call builds a new sheet, and references to the old one must
 * not be kept.
 */
#include "Runtime/Shaders/ShaderSystem.h"

#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/KeywordIndexTable.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/TexEnvBinding.h"

#include <climits>

namespace
{
constexpr int kDefaultTexEnvCount = 6;

struct ShaderSystemState
{
    bool initialized = false;
    PropertySheet* globalProperties = nullptr;
    TexEnv defaultTexEnvs[kDefaultTexEnvCount];
    int globalMaximumLOD = INT_MAX;
};

ShaderSystemState s_State;
} // namespace

void InitializeShaderSystem()
{
    if (s_State.initialized)
        return;
    s_State.initialized = true;
    s_State.globalMaximumLOD = INT_MAX;
    s_State.globalProperties = PropertySheet::Create(kMemShader);
    for (int d = 0; d < kDefaultTexEnvCount; ++d)
    {
        // Dimension d both ways: the entry answers requests of exactly that dimension.
        s_State.defaultTexEnvs[d].SetDeclaredDimension(d);
        SetTexEnvTexture(s_State.defaultTexEnvs[d], 0, d, nullptr, nullptr);
    }
}

void CleanupShaderSystem()
{
    if (s_State.initialized)
    {
        s_State.globalProperties->Release();
        s_State.globalProperties = nullptr;
        for (TexEnv& texEnv : s_State.defaultTexEnvs)
            texEnv = TexEnv();
        // Back to no limit, so that a restart does not inherit the old one.
        s_State.globalMaximumLOD = INT_MAX;
        s_State.initialized = false;
    }
    // Outside the check because names, tags and keywords can be interned without the state above
    // ever being initialised.
    CleanupFastPropertyNames();
    ClearShaderTags();
    KeywordIndexTable::Cleanup();
}

PropertySheet& GetGlobalProperties()
{
    InitializeShaderSystem();
    return *s_State.globalProperties;
}

TexEnv& GetDefaultTexEnv(int dimension)
{
    InitializeShaderSystem();
    // Out-of-range requests share one entry instead of reading past the array: both -1 and 6 get
    // kTexDimAny's.
    if (dimension < 0 || dimension >= kDefaultTexEnvCount)
        dimension = kTexDimAny;
    return s_State.defaultTexEnvs[dimension];
}

int GetGlobalMaximumShaderLOD()
{
    return s_State.globalMaximumLOD;
}

void SetGlobalMaximumShaderLOD(int lod)
{
    s_State.globalMaximumLOD = lod;
}
