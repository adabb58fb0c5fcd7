#pragma once
// Drawing a texture into a GUI rectangle, which the GUI's styles own, for the
// scripts' Graphics.DrawTexture below them. The GUI installs its drawing at
// start-up:
//
//   GUITextureDrawingService::Install(&s_GUITextureDrawing);
//
// Until then Graphics.DrawTexture draws nothing and the log says so once.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Modules/Service.h"

class Material;
class Texture;

class GUITextureDrawingService : public Service<GUITextureDrawingService>
{
public:
    static constexpr const char* kServiceName = "GUI texture drawing";
    static constexpr const char* kMissingText =
        "GUI texture drawing is not built into this player: Graphics.DrawTexture draws nothing";
    virtual ~GUITextureDrawingService() = default;

    // rect in GUI coordinates (origin top left, y down); source in 0..1 of the
    // texture; borders in texels keep their size (nine slices); material null:
    // the GUI's default texture material. texture is never null here.
    virtual void DrawGUITexture(const Rectf& /*rect*/, Texture* /*texture*/, const Rectf& /*source*/, int /*left*/,
                                int /*right*/, int /*top*/, int /*bottom*/, ColorRGBA32 /*color*/, Material* /*material*/)
    {
        ReportMissing("DrawGUITexture");
    }
};
