#pragma once
// The Direct3D 11 device's side that reaches the screen: the DXGI swap chain,
// the back buffers the engine renders into (per eye for stereo; separate ones
// when the render size differs from the window or stereo is multisampled),
// resizing, the end-of-frame copy, the present and the limit on frames queued
// ahead of the GPU. The screen manager drives it from its device reset.
//
//   int outputs[4];
//   SetScreenModeD3D11(device, window, 1920, 1080, 1280, 720, 60, false, false, 1, 4, outputs);
//   ... draw the frame into the eye-0 back buffer ...
//   device.PresentFrameWithStereo(RenderSurfaceHandle());   // copy if separate, then present
//   ResizeSwapChainD3D11(device, window, 1600, 900);       // the window's client area changed

struct HWND__;
struct RenderColorSurfaceD3D11;
class GfxDeviceD3D11;

// Creates or reconfigures the swap chain and back buffers; false when no swap
// chain could be made (a stereo request without IDXGIFactory2 among them).
// antiAliasing is the sample count asked for (the screen manager resolves the
// quality level's value); it is lowered to a count the back-buffer format
// supports. outputs are written 4, 4, 4 and 0.
bool SetScreenModeD3D11(GfxDeviceD3D11& device, HWND__* window, int windowWidth, int windowHeight, int renderWidth,
                        int renderHeight, int refreshRate, bool fullScreen, bool stereo, int vsyncCount,
                        int antiAliasing, int outputs[4]);
// The window's client area changed: the buffers take the new size.
void ResizeSwapChainD3D11(GfxDeviceD3D11& device, HWND__* window, int width, int height);

// What the engine renders into for the eye.
RenderColorSurfaceD3D11& GetBackBufferColorD3D11(int eye);
// The swap chain's buffer for the eye.
RenderColorSurfaceD3D11& GetPresentTargetD3D11(int eye);
// Where a multisampled back buffer is resolved: the single-sample
// intermediate when the present is scaled, else the swap chain's buffer.
RenderColorSurfaceD3D11& GetResolveTargetD3D11(int eye);
void SetBackBufferTargetsD3D11(GfxDeviceD3D11& device, int eye);
void ReleaseBackBuffersD3D11();
void SetupBackBuffersD3D11(GfxDeviceD3D11& device);

// The end-of-frame copy into the swap chain when the engine renders into
// separate back buffers (blit: the copy can be drawn), then the present.
void PresentStepD3D11(GfxDeviceD3D11& device, bool blit);
// Present with the sync interval, then the frame-latency limit.
void PresentD3D11(GfxDeviceD3D11& device);
