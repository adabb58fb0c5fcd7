#pragma once
// What the OpenGL ES programs ask of the engine above the device: the name
// of the shader being built (for their messages) and the game's temporary
// cache folder (for the program binary cache). The player installs it from
// the start; without it messages name no shader and no binary is cached.

#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

class GLESProgramServices : public Service<GLESProgramServices>
{
public:
    static constexpr const char* kServiceName = "The OpenGL ES program services";
    static constexpr const char* kMissingText =
        "The game's folders are not built into this program: OpenGL ES programs are compiled at every start";
    virtual ~GLESProgramServices() = default;

    // The shader whose programs are being created ("" outside a shader build).
    virtual EngineString GetCurrentShaderName() { return EngineString(); }
    // The game's temporary cache folder (scripts' Application.temporaryCachePath); "" when none.
    virtual EngineString GetTemporaryCachePath()
    {
        ReportMissing("GetTemporaryCachePath");
        return EngineString();
    }
};
