#pragma once
// What the quality settings ask of the texture code: the global filtering mode
// and resolution limit that every texture follows. The texture code sits above
// the scene and installs its implementation at start-up:
//
//   TextureServices::Install(&s_TextureServices);
//
// Until then there is no texture to apply the values to, and the base class does nothing.

#include "Runtime/CoreServices/Modules/Service.h"

class TextureServices : public Service<TextureServices>
{
public:
    static constexpr const char* kServiceName = "The texture code";
    static constexpr const char* kMissingText =
        "Textures are not built into this program: the quality settings' texture filtering and resolution limit change nothing";
    virtual ~TextureServices();

    // The global anisotropic-filtering mode (0 off, 1 per texture, 2 forced on);
    // the filtering of every texture is applied again.
    virtual void SetAnisotropicFiltering(int mode);
    // The number of mip levels every texture drops; with reupload every texture
    // but procedural ones is uploaded again.
    virtual void SetMasterTextureLimit(int limit, bool reupload);
};

