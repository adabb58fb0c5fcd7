#pragma once
// What a camera's on-demand render (a script's Camera.Render) does for the UI
// canvases before it culls: the canvases in front of the camera placed, the
// scripts' will-render call, and the camera's canvases handed to it as
// one-frame mesh draws. The canvases live in the text and UI library above
// rendering, which installs this when its Canvas class starts; without it an
// on-demand render draws no canvases.

#include "Runtime/CoreServices/Modules/Service.h"

class Camera;

class CameraCanvasService : public Service<CameraCanvasService>
{
public:
    static constexpr const char* kServiceName = "The UI canvases";
    static constexpr const char* kMissingText =
        "The UI canvases are not built into this player: cameras rendered by scripts draw no canvases";
    virtual ~CameraCanvasService() = default;

    virtual void PrepareCanvasesForCamera(Camera&) { ReportMissing("PrepareCanvasesForCamera"); }
};
