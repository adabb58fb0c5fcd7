#pragma once
// How a camera has its GUILayer draw the screen-space GUI elements after the
// scene. The elements live in the text and GUI library above rendering, which
// installs the drawing when its GUILayer class starts; without it a camera
// with a GUILayer draws no elements.

#include "Runtime/CoreServices/Modules/Service.h"

class Component;

class CameraGUILayerService : public Service<CameraGUILayerService>
{
public:
    static constexpr const char* kServiceName = "The GUI layer";
    static constexpr const char* kMissingText =
        "The legacy GUI elements are not built into this player: cameras draw no GUIText or GUITexture";
    virtual ~CameraGUILayerService() = default;

    // layer: the camera's own enabled GUILayer.
    virtual void RenderGUILayer(Component&) { ReportMissing("RenderGUILayer"); }
};
