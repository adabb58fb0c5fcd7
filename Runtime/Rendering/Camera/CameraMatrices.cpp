// The camera's matrices, pixel rectangles and point conversions.
#include <cmath>

#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// In orthographic mode size is half the visible height and fov is ignored; in perspective mode fov
// is used and size is ignored. For example, size 5 with aspect 2 spans -10 to 10 across and -5 to
// 5 up.
Matrix4x4f SettingsProjection(bool orthographic, float size, float aspect, float fov, float zNear, float zFar)
{
    Matrix4x4f matrix;
    if (orthographic)
        matrix.SetOrtho(-size * aspect, size * aspect, -size, size, zNear, zFar);
    else
        matrix.SetPerspective(fov, aspect, zNear, zFar);
    return matrix;
}

// An off-centre or skewed frustum has no near or far distance in its rows.
bool IsOffCentreOrSkewed(const Matrix4x4f& m)
{
    // Reads only the upper-left 3x3 block, since a plain perspective matrix has non-zero entries
    // at (2, 3) and (3, 2) and must still pass as centred. The test is exact, so even a tiny
    // off-diagonal value counts.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            if (row != column && m.Get(row, column) != 0.0f)
                return true;
    return false;
}

Rectf GetWindowRectOfRenderManager()
{
    const RenderManager* manager = GetRenderManagerPtr();
    return manager ? manager->GetWindowRect() : Rectf();
}
} // namespace

Matrix4x4f Camera::GetProjectionMatrix() const
{
    // Rebuilds lazily, writing the cache from a const method. A matrix given to
    // SetProjectionMatrix is returned as it stands even while the dirty flag is up, because the
    // implicit flag is then false.
    if (m_DirtyProjectionMatrix && m_ImplicitProjectionMatrix)
    {
        m_ProjectionMatrix =
            SettingsProjection(m_Orthographic, m_OrthographicSize, m_Aspect, m_FieldOfView, m_NearClip, m_FarClip);
        m_DirtyProjectionMatrix = false;
    }
    return m_ProjectionMatrix;
}

void Camera::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_ProjectionMatrix = matrix;
    m_ImplicitProjectionMatrix = false;
    // The cached world-to-clip product contains the projection, so it goes stale with it.
    m_DirtyWorldToClipMatrix = true;
    // Zeros here mean the near plane is not tilted. A matrix with a tilted plane leaves the last
    // untilted one and its flag alone, so GetImplicitProjectionMatrix keeps working from the
    // earlier frustum.
    if (matrix.Get(2, 0) == 0.0f && matrix.Get(2, 1) == 0.0f)
    {
        m_NonObliqueProjectionMatrix = matrix;
        m_ImplicitNonObliqueProjectionMatrix = false;
    }
}

// Computes nothing itself: the flags make the next GetProjectionMatrix rebuild from the camera's
// settings, and GetImplicitProjectionMatrix drops the stored matrix too.
void Camera::ResetProjectionMatrix()
{
    m_DirtyProjectionMatrix = true;
    m_DirtyWorldToClipMatrix = true;
    m_ImplicitProjectionMatrix = true;
    m_ImplicitNonObliqueProjectionMatrix = true;
}

Matrix4x4f Camera::GetImplicitProjectionMatrix(float zNear) const
{
    if (m_ImplicitNonObliqueProjectionMatrix)
        return SettingsProjection(m_Orthographic, m_OrthographicSize, m_Aspect, m_FieldOfView, zNear, m_FarClip);
    const Matrix4x4f& m = m_NonObliqueProjectionMatrix;
    const float n = m_NearClip;
    // Extents grow in proportion to distance, so scaling them by this ratio moves the near plane
    // without changing the horizontal angle. With m(0, 0) = 1, m(0, 2) = 0 and n = 0.3, width is
    // 0.6 and centreX 0.5, giving -0.3 to 0.3; a zNear of 0.6 doubles that to -0.6 to 0.6.
    const float scale = zNear / n;
    const float width = 2.0f * n / m.Get(0, 0);
    const float height = 2.0f * n / m.Get(1, 1);
    const float centreX = (m.Get(0, 2) + 1.0f) * 0.5f;
    const float centreY = (m.Get(1, 2) + 1.0f) * 0.5f;
    Matrix4x4f result;
    result.SetFrustum(scale * width * (centreX - 1.0f), scale * width * centreX, scale * height * centreY,
                      scale * height * (centreY - 1.0f), zNear, m_FarClip);
    return result;
}

// Works from the settings even when an explicit projection is set, and leaves the cached matrix
// untouched.
Matrix4x4f Camera::GetProjectionMatrixNearFar(float zNear, float zFar) const
{
    return SettingsProjection(m_Orthographic, m_OrthographicSize, m_Aspect, m_FieldOfView, zNear, zFar);
}

Matrix4x4f Camera::GetWorldToCameraMatrix() const
{
    if (m_DirtyWorldToCameraMatrix && m_ImplicitWorldToCameraMatrix)
    {
        Matrix4x4f view;
        // The transform looks along +z but camera space looks along -z, so a point 5 units ahead
        // gets z = -5. The flip is on the left and so applies after the world-to-local step.
        // Without a transform the view is the flip alone.
        view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        const GameObject* gameObject = GetGameObjectPtr();
        if (Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr)
            view *= transform->GetWorldToLocalMatrixNoScale();
        m_WorldToCameraMatrix = view;
        m_DirtyWorldToCameraMatrix = false;
    }
    return m_WorldToCameraMatrix;
}

// From here on the transform no longer drives the view, until ResetWorldToCameraMatrix hands
// control back.
void Camera::SetWorldToCameraMatrix(const Matrix4x4f& matrix)
{
    m_WorldToCameraMatrix = matrix;
    m_ImplicitWorldToCameraMatrix = false;
    m_DirtyWorldToClipMatrix = true;
}

void Camera::ResetWorldToCameraMatrix()
{
    m_DirtyWorldToCameraMatrix = true;
    m_DirtyWorldToClipMatrix = true;
    m_ImplicitWorldToCameraMatrix = true;
}

// Inverted afresh on each call, not cached. The z axis of the result points backwards, which is
// why callers negate GetAxisZ to get the viewing direction.
Matrix4x4f Camera::GetCameraToWorldMatrix() const
{
    Matrix4x4f inverse;
    InvertMatrix4x4Full(GetWorldToCameraMatrix(), inverse);
    return inverse;
}

Matrix4x4f Camera::GetWorldToClipMatrix() const
{
    // Only this flag is tested, not those of the two factors, so code that changes the view or the
    // projection must raise it as well.
    if (m_DirtyWorldToClipMatrix)
    {
        m_WorldToClipMatrix = GetProjectionMatrix() * GetWorldToCameraMatrix();
        m_DirtyWorldToClipMatrix = false;
    }
    return m_WorldToClipMatrix;
}

float Camera::GetProjectionNear() const
{
    if (m_ImplicitProjectionMatrix)
        return m_NearClip;
    const Matrix4x4f m = GetProjectionMatrix();
    if (IsOffCentreOrSkewed(m))
        return m_NearClip;
    // The near plane is the sum of the last two rows; dividing by the normal's length turns its
    // offset into a distance. For near 1 and far 3 in perspective, row 2 ends in -2, -3 and row 3
    // in -1, 0, so this yields 3 / 3 = 1.
    const Vector3f normal(m.Get(3, 0) + m.Get(2, 0), m.Get(3, 1) + m.Get(2, 1), m.Get(3, 2) + m.Get(2, 2));
    return -(m.Get(3, 3) + m.Get(2, 3)) / Magnitude(normal);
}

float Camera::GetProjectionFar() const
{
    if (m_ImplicitProjectionMatrix)
        return m_FarClip;
    const Matrix4x4f m = GetProjectionMatrix();
    if (IsOffCentreOrSkewed(m))
        return m_FarClip;
    // The far plane is the difference of the same rows: with the numbers above, (0 + 3) / 1 = 3.
    const Vector3f normal(m.Get(3, 0) - m.Get(2, 0), m.Get(3, 1) - m.Get(2, 1), m.Get(3, 2) - m.Get(2, 2));
    return (m.Get(3, 3) - m.Get(2, 3)) / Magnitude(normal);
}

Rectf Camera::GetCameraTargetRect(bool zeroOrigin) const
{
    if (const RenderTexture* target = GetTargetTexture())
        return Rectf(0.0f, 0.0f, static_cast<float>(target->GetWidth()), static_cast<float>(target->GetHeight()));
    // zeroOrigin matters only for the window, as a target texture starts at zero anyway.
    Rectf window = GetWindowRectOfRenderManager();
    if (zeroOrigin)
        window.x = window.y = 0.0f;
    return window;
}

Rectf Camera::GetScreenViewportRect(bool zeroOrigin) const
{
    const Rectf target = GetCameraTargetRect(zeroOrigin);
    const Rectf& n = m_NormalizedViewPortRect;
    Rectf result(n.x * target.width + target.x, n.y * target.height + target.y, n.width * target.width,
                 n.height * target.height);
    // Keeps a viewport that runs past the edge inside the target: x 0.5 with width 1 on an
    // 800-pixel target starts at 400 and is cut from 800 to 400 wide.
    ClipRect(result, target);
    return result;
}

Rectf Camera::GetRenderRectangle() const
{
    // Keeps the window's own offset, whereas the point conversions below measure from a zero
    // origin.
    return GetScreenViewportRect(false);
}

void Camera::SetPixelRect(const Rectf& pixels)
{
    const Rectf target = GetCameraTargetRect(true);
    Rectf normalized;
    // An empty target would divide by zero, so the default rectangle is set instead.
    if (target.width > 0.0f && target.height > 0.0f)
        normalized = Rectf(pixels.x / target.width, pixels.y / target.height, pixels.width / target.width,
                           pixels.height / target.height);
    SetNormalizedViewportRect(normalized);
}

Vector3f Camera::ScreenToViewportPoint(const Vector3f& p) const
{
    const Rectf r = GetScreenViewportRect(true);
    return Vector3f((p.x - r.x) / r.width, (p.y - r.y) / r.height, p.z);
}

Vector3f Camera::ViewportToScreenPoint(const Vector3f& p) const
{
    const Rectf r = GetScreenViewportRect(true);
    return Vector3f(p.x * r.width + r.x, p.y * r.height + r.y, p.z);
}

Vector3f Camera::WorldToScreenPoint(const Vector3f& point, bool* canProject) const
{
    // Rounded to whole pixels in the same way as in ScreenToWorldPoint, so the two conversions
    // agree.
    const RectInt r = RectfToRectIntRounded(GetScreenViewportRect(true));
    Vector3f clip;
    if (!GetWorldToClipMatrix().PerspectiveMultiplyPoint3(point, clip))
    {
        if (canProject)
            *canProject = false;
        return Vector3f::zero;
    }
    if (canProject)
        *canProject = true;
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    const Vector3f forward = -cameraToWorld.GetAxisZ();
    // The returned z is the distance along the viewing direction in world units, not clip depth,
    // and is negative behind the camera. Unproject expects the same measure in s.z.
    return Vector3f((clip.x + 1.0f) * static_cast<float>(r.width) * 0.5f + static_cast<float>(r.x),
                    (clip.y + 1.0f) * static_cast<float>(r.height) * 0.5f + static_cast<float>(r.y),
                    Dot(forward, point - cameraToWorld.GetPosition()));
}

Vector3f Camera::WorldToViewportPoint(const Vector3f& point) const
{
    const Vector3f screen = WorldToScreenPoint(point);
    return ScreenToViewportPoint(screen);
}

// Finds some point on the pixel's line of sight, then slides it to the distance s.z along the
// viewing direction. On failure it returns false and leaves out unwritten.
bool Camera::Unproject(const Vector3f& s, const Rectf& viewport, Vector3f& out) const
{
    Matrix4x4f clipToWorld;
    InvertMatrix4x4Full(GetWorldToClipMatrix(), clipToWorld);
    const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
    // The depth only picks a point on the line, since the result is moved afterwards. Pixel 200 in
    // an 800-wide viewport starting at 0 becomes -0.5.
    const Vector3f ndc((s.x - viewport.x) * 2.0f / viewport.width - 1.0f,
                       (s.y - viewport.y) * 2.0f / viewport.height - 1.0f, 0.95f);
    Vector3f p;
    if (!clipToWorld.PerspectiveMultiplyPoint3(ndc, p))
        return false;
    const Vector3f position = cameraToWorld.GetPosition();
    const Vector3f forward = -cameraToWorld.GetAxisZ();
    const Vector3f d = p - position;
    const float distance = Dot(forward, d);
    // A point level with the camera cannot be rescaled, as the division below would blow up.
    if (std::fabs(distance) < 1e-6f)
        return false;
    // A last row of 0, 0, 0, 1 means no perspective divide, so lines of sight are parallel.
    const bool perspective = clipToWorld.Get(3, 0) != 0.0f || clipToWorld.Get(3, 1) != 0.0f ||
                             clipToWorld.Get(3, 2) != 0.0f || clipToWorld.Get(3, 3) != 1.0f;
    // With distance 20 and s.z 5, perspective keeps a quarter of the offset from the camera, while
    // the parallel case steps back 15 along the viewing direction.
    out = perspective ? position + d * (s.z / distance) : p - forward * (distance - s.z);
    return true;
}

Vector3f Camera::ScreenToWorldPoint(const Vector3f& point) const
{
    const RectInt r = RectfToRectIntRounded(GetScreenViewportRect(true));
    const Rectf viewport(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                         static_cast<float>(r.height));
    Vector3f world;
    // A failed conversion gives the world origin, which callers cannot tell from a real hit there.
    return Unproject(point, viewport, world) ? world : Vector3f::zero;
}

Vector3f Camera::ViewportToWorldPoint(const Vector3f& point) const
{
    return ScreenToWorldPoint(ViewportToScreenPoint(point));
}

Ray Camera::ScreenPointToRay(const Vector2f& point) const
{
    const RectInt r = RectfToRectIntRounded(GetScreenViewportRect(true));
    const Rectf viewport(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                         static_cast<float>(r.height));
    // The fallback points along world +z, not along the camera's view.
    const Ray failed(GetPosition(), Vector3f(0.0f, 0.0f, 1.0f));
    Vector3f nearPoint;
    if (!Unproject(Vector3f(point.x, point.y, m_NearClip), viewport, nearPoint))
        return failed;
    Vector3f direction;
    if (m_Orthographic)
    {
        // Parallel lines of sight share the viewing direction, so no second point is needed.
        direction = -GetCameraToWorldMatrix().GetAxisZ();
    }
    else
    {
        Vector3f farPoint;
        if (!Unproject(Vector3f(point.x, point.y, m_NearClip + 1000.0f), viewport, farPoint))
            return failed;
        // Two points on the same pixel at different distances give the direction; the ray starts
        // at near clip distance, not at the camera.
        direction = farPoint - nearPoint;
    }
    const float length = Magnitude(direction);
    return Ray(nearPoint, length > 0.0f ? direction / length : Vector3f(0.0f, 0.0f, 1.0f));
}

Ray Camera::ViewportPointToRay(const Vector2f& point) const
{
    const Vector3f screen = ViewportToScreenPoint(Vector3f(point.x, point.y, 0.0f));
    return ScreenPointToRay(Vector2f(screen.x, screen.y));
}

Vector3f Camera::ViewportToCameraPoint(const Vector3f& v) const
{
    Matrix4x4f inverseProjection;
    InvertMatrix4x4Full(GetProjectionMatrix(), inverseProjection);
    const Vector3f ndc(2.0f * v.x - 1.0f, 2.0f * v.y - 1.0f, 2.0f * (v.z - m_NearClip) / m_FarClip - 1.0f);
    Vector3f result;
    inverseProjection.PerspectiveMultiplyPoint3(ndc, result);
    // The caller's z replaces the unprojected one, so depth comes back exactly as passed in.
    result.z = v.z;
    return result;
}

// Measures between the two lower viewport corners unprojected at the far clip distance, so it
// follows explicit matrices too. An orthographic size of 5 with aspect 2 gives 20.
float Camera::GetFarPlaneWidth() const
{
    const Rectf r = GetScreenViewportRect(true);
    const Vector3f left = ScreenToWorldPoint(Vector3f(r.x, r.y, m_FarClip));
    const Vector3f right = ScreenToWorldPoint(Vector3f(r.x + r.width, r.y, m_FarClip));
    return Magnitude(right - left);
}
