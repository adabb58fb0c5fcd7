#include "Runtime/Textures/TextureModule.h"

#include "Runtime/Scene/Settings/Services/TextureServices.h"
#include "Runtime/Textures/Texture.h"

namespace
{
class TextureModuleServices : public TextureServices
{
public:
    void SetAnisotropicFiltering(int mode) override { Texture::SetAnisotropicFiltering(mode); }
    void SetMasterTextureLimit(int limit, bool reupload) override { Texture::SetMasterTextureLimit(limit, reupload); }
};

TextureModuleServices s_TextureModuleServices;
} // namespace

void CreateTextureModule()
{
    TextureServices::Install(&s_TextureModuleServices);
}

void DestroyTextureModule()
{
    TextureServices::Install(nullptr);
}
