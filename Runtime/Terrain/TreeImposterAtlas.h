#pragma once
// TreeImposterAtlas: the pictures distant terrain trees are drawn with. One
// render texture ("Tree Imposter Texture") holds one horizontal cell per tree
// prototype, each an orthographic picture of the prototype's mesh seen from
// the direction the rendering camera looks in. A hidden, disabled camera
// ("Imposter Camera") renders the cells on demand whenever the rendering
// camera has turned by 0.1 degree or more; moving without turning re-renders
// nothing. Without render textures the atlas is unsupported: no camera, no
// texture, and the tree renderer draws no billboards.
//
//   TreeImposterAtlas atlas(database);
//   if (atlas.IsSupported() && atlas.Update(camera))   // true: a new texture
//       material->SetTexture(mainTex, atlas.GetTexture());
//   float pitchTerm, upTerm;
//   atlas.GetAngleTerms(pitchTerm, upTerm);
//
// Main thread only, inside camera rendering.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <vector>

class Camera;
class RenderTexture;
class TreeDatabase;

class TreeImposterAtlas
{
public:
    static constexpr int kCellHeight = 256;
    static constexpr int kMaximumWidth = 2048;

    explicit TreeImposterAtlas(const TreeDatabase& database);
    ~TreeImposterAtlas();
    TreeImposterAtlas(const TreeImposterAtlas&) = delete;
    TreeImposterAtlas& operator=(const TreeImposterAtlas&) = delete;

    // Re-renders the cells when the camera turned; true only when the texture was made anew.
    bool Update(Camera& camera);
    // 1 - cos(pitch), and the billboards' upward lean (at least 0.1).
    void GetAngleTerms(float& first, float& second) const;

    bool IsSupported() const { return m_Supported; }
    RenderTexture* GetTexture() const;
    Camera* GetCamera() const;
    // The prototype's cell in texture coordinates (empty for an index outside the list).
    Rectf GetCellRect(int prototype) const;
    const Matrix4x4f& GetCameraMatrix() const { return m_CameraMatrix; }
    float GetLastPitch() const { return m_LastPitch; }
    float GetLastYaw() const { return m_LastYaw; }
    // Cells rendered so far (each re-render counts every prototype drawn).
    int GetRenderedCellCount() const { return m_RenderedCells; }

    // The texture width the cell widths ask for: the nearest power of two to
    // their sum (the lower one only when strictly nearer), at most 2048.
    static int TextureWidthFor(float sum);
    // The cells' total width for aspects: the sum of 1 + 256 x min(aspect, 1).
    static float CellWidthSum(const std::vector<float>& aspects);
    // The angle terms of a pitch in radians.
    static void AngleTermsOf(float pitch, float& first, float& second);

private:
    RenderTexture* CreateTexture(int width, int height);
    void RenderPrototype(int index, const Rectf& rect);

    const TreeDatabase& m_Database;
    std::vector<Rectf> m_Rects;
    InstanceID m_CameraObject = 0;
    InstanceID m_Camera = 0;
    InstanceID m_Texture = 0;
    bool m_Supported = false;
    float m_LastPitch;
    float m_LastYaw;
    Matrix4x4f m_CameraMatrix;
    int m_RenderedCells = 0;
};
