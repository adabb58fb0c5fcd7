#pragma once
// The screenshot source of the player: the frame the cameras rendered into the
// render manager's window, read back from the graphics device. Installed at
// engine start; a super-sized capture renders the on-screen cameras once per
// tile with their projections moved by the tile's sub-pixel step.

#include <vector>

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/PlayerShell/Screenshots/Screenshots.h"

class Camera;
class Texture;

class RenderedFrameCapture : public ScreenCaptureSource
{
public:
    bool GetWindowRect(int& x, int& y, int& width, int& height) override;
    // The device reads bottom-up; the image holds the top row first.
    bool ReadFrame(int x, int y, int width, int height, ScreenshotImage& image) override;
    void BeginSuperSampling(float mipBiasOffset) override;
    void RenderTile(int row, int column, int factor) override;
    void EndSuperSampling() override;

private:
    struct SavedCamera
    {
        PPtr<Camera> camera;
        Matrix4x4f projection;
        bool implicit;
    };
    struct SavedBias
    {
        PPtr<Texture> texture;
        float bias;
    };
    std::vector<SavedCamera> m_Cameras;
    std::vector<SavedBias> m_Biases;
    int m_AnisoMinimum = 1;
    int m_AnisoMaximum = 16;
};
