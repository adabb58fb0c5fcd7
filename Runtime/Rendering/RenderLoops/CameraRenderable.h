#pragma once
// Something the render loops draw between the render objects of a camera at a
// render queue of its own (projectors, for example): it registers with the
// render manager under its queue and is called once per pass of each camera
// whose queue range holds it.

struct CameraCullResults;

class CameraRenderable
{
public:
    virtual ~CameraRenderable() = default;
    virtual void RenderRenderable(const CameraCullResults& results) = 0;
};
