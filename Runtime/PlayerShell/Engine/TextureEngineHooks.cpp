// Engine start creates the texture module before the global managers load, so
// the quality settings they hold reach every texture; clean-up destroys it.

#include "Runtime/PlayerShell/Engine/EngineHooks.h"
#include "Runtime/Textures/TextureModule.h"

namespace
{
struct FillTextureEngineHooks
{
    FillTextureEngineHooks()
    {
        EngineHooks& hooks = GetEngineHooks();
        hooks.createTextureModule = CreateTextureModule;
        hooks.destroyTextureModule = DestroyTextureModule;
    }
} s_FillTextureEngineHooks;
} // namespace
