#pragma once
// Screenshots: at the end of a frame in which a script asked for one
// (RequestScreenshot), the frame is read back from the graphics device and a
// worker thread writes it as a 24-bit RGB PNG file, so that encoding and
// writing never hold up the frame. One save runs at a time: the next capture
// waits for the previous save first.
//
// A super-size factor n of 2 or more renders the frame n x n times, each time
// with every camera's projection moved by a sub-pixel step, and interleaves
// the tiles into one image n times as wide and high.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

class Matrix4x4f;
class ScreenshotImage;

// What a capture needs of the renderer and the graphics device; the rendering
// module installs it. Without one, captures fail ("Failed to capture screen shot").
class ScreenCaptureSource
{
public:
    virtual ~ScreenCaptureSource() {}
    // The render manager's window rectangle in pixels (truncated); false when there is none.
    virtual bool GetWindowRect(int& x, int& y, int& width, int& height) = 0;
    // Reads the current frame's pixels of the rectangle into the image (same size).
    virtual bool ReadFrame(int x, int y, int width, int height, ScreenshotImage& image) = 0;

    // Super-sampling. Begin saves every camera's projection and the global
    // anisotropic-filtering limits, sets the limits to 16 and 16, saves every
    // texture's mip-map bias and adds mipBiasOffset (GetSuperSampleMipBias) to
    // that of every texture with mip maps. RenderTile moves every camera's
    // projection for the tile (OffsetProjectionForTile) and renders the
    // on-screen cameras, the immediate-mode GUI and the screen-space overlay
    // canvases. End restores the limits, the biases and then the projections.
    virtual void BeginSuperSampling(float mipBiasOffset) = 0;
    virtual void RenderTile(int row, int column, int factor) = 0;
    virtual void EndSuperSampling() = 0;
};
void SetScreenCaptureSource(ScreenCaptureSource* source);
ScreenCaptureSource* GetScreenCaptureSource();

// -(log2 factor) - 1: keeps textures as sharp at n times the resolution.
float GetSuperSampleMipBias(int factor);
// Moves a camera's projection by the sub-pixel step of tile (row, column) of
// factor x factor: dx = (column / factor - 0.5) / (viewportWidth x 0.5) and dy
// likewise with row and the height. A perspective projection adds them to
// column 2, rows 0 and 1; an orthographic one subtracts them from column 3.
void OffsetProjectionForTile(Matrix4x4f& projection, bool orthographic, float viewportWidth, float viewportHeight,
                             int row, int column, int factor);

// The frame as an image (owned by the caller), or null when it cannot be read.
ScreenshotImage* CaptureScreen(int superSize);
// Called once per frame after the end-of-frame delayed calls.
void CaptureScreenshotIfRequested();
// Waits for the save in progress, if any (at the end of the clean-up of loaded
// objects, and for callers that read the file).
void WaitForScreenshotWriter();
// Copies a tile of a factor x factor super-sized capture into the large image:
// tile pixel (x, y) goes to (column + x * factor, row + y * factor).
void InterleaveScreenshotTile(const ScreenshotImage& tile, ScreenshotImage& destination, int column, int row,
                              int factor);

// The image as a 24-bit RGB PNG, top row first.
bool EncodeScreenshotPNG(const ScreenshotImage& image, dynamic_array<uint8_t>& png);
// Encodes and writes the file (created or emptied); logs "Failed to store
// screen shot" when either fails.
bool StoreScreenshot(const EngineString& path, const ScreenshotImage& image);
