#pragma once
// Which API a device drives: the kinds of graphics device. The number is stored
// in every device as its renderer kind and handed to native plug-ins as the
// device type, so the values never change. The player shell reads them before
// any device exists, which is why they stand apart from the device interface.

enum GfxDeviceRenderer : int
{
    kGfxRendererAutomatic = -1,  // no kind forced: start-up tries the kinds in its order
    kGfxRendererOpenGL = 0,
    kGfxRendererD3D9 = 1,
    kGfxRendererD3D11 = 2,
    kGfxRendererNull = 4,
    kGfxRendererOpenGLES20 = 8,
    kGfxRendererOpenGLES20Desktop = 10,
    kGfxRendererOpenGLES30 = 11,
};
