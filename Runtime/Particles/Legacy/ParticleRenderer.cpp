/*
 * Turns the particles of the emitter on the same game object into textured quads and draws them.
 * On each update the renderer shows or hides itself by the particle count; its bounds then come
 * from the emitter's frame info, widened by the particle size. A draw gathers the camera's values
 * into a View, takes a chunk of the dynamic vertex buffer, lets BuildQuads fill it with view-space
 * corners and draws it under identity matrices. The stretch mode picks the shape: billboards,
 * sorted billboards, streaks, or quads fixed to an axis. The table of UV frames follows the tile
 * counts and must be rebuilt when they change.
 */
#include "Runtime/Particles/Legacy/ParticleRenderer.h"

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

IMPLEMENT_CLASS(ParticleRenderer)
IMPLEMENT_OBJECT_SERIALIZE(ParticleRenderer)

namespace
{
// Names the same four attributes, in the same order, as the members of LegacyQuadVertex; a change
// to one needs the other changed too.
constexpr uint32_t kLegacyQuadChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                                         (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
// Half the diagonal of a unit square, so size times this is the distance from a quad's centre to
// its corner.
constexpr float kHalfDiagonal = 0.70710677f;

// BuildQuads writes this struct straight into the vertex chunk, so its layout is the buffer's
// layout.
struct LegacyQuadVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    Vector2f uv;
};
// 12 + 12 + 4 + 8 bytes with no padding; any padding would shift the attributes that follow it.
static_assert(sizeof(LegacyQuadVertex) == 36, "legacy particle vertices are 36 bytes");

// The stored "UV Animation" node.
struct UVAnimationRecord
{
    int xTile;
    int yTile;
    float cycles;
    static const char* GetTypeString() { return "UVAnimation"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(xTile, "x Tile", kMetaFlagClassBit11);
        transfer.Transfer(yTile, "y Tile", kMetaFlagClassBit11);
        transfer.Transfer(cycles, "cycles", kMetaFlagClassBit11);
    }
};

// Mode 2's depths, kept between draws (main thread only).
dynamic_array<float>& SortDepths()
{
    // BuildQuads only grows this, so it settles at the largest count drawn and later sorts
    // allocate nothing. Entries past the current count are stale.
    static dynamic_array<float> depths;
    return depths;
}

// Each run of particles between NaN depths sorted stably by depth, in place.
void StableSortRuns(LegacyParticle* particles, float* depths, int count)
{
    // Keeps a depth and its particle together, so one sort moves both arrays alike.
    struct Entry
    {
        float depth;
        LegacyParticle particle;
    };
    dynamic_array<Entry> run(kMemTempAlloc);
    int start = 0;
    while (start < count)
    {
        int end = start;
        // Stops at a NaN, so the comparison below never sees one; std::stable_sort needs a strict
        // weak ordering, which NaN would break.
        while (end < count && !std::isnan(depths[end]))
            ++end;
        if (end - start > 1)
        {
            run.resize(static_cast<size_t>(end - start));
            for (int i = start; i < end; ++i)
                run[static_cast<size_t>(i - start)] = Entry{depths[i], particles[i]};
            std::stable_sort(run.begin(), run.end(), [](const Entry& a, const Entry& b) { return a.depth < b.depth; });
            for (int i = start; i < end; ++i)
            {
                depths[i] = run[static_cast<size_t>(i - start)].depth;
                particles[i] = run[static_cast<size_t>(i - start)].particle;
            }
        }
        // For depths 3, 1, NaN, 2, 0 the first run becomes 1, 3, then start moves to index 3 and
        // the second run becomes 0, 2.
        start = end + 1;  // past the NaN wall
    }
}
} // namespace

// Ascending order is far to near because view-space z grows more negative away from the camera.
// Depths -1, -5, -3 become -5, -1, -3 after one swap and -5, -3, -1 after the next. Both arrays
// must hold count entries and are permuted together.
void SortLegacyParticlesFarFirst(LegacyParticle* particles, float* depths, int count)
{
    // Neighbours swap only when the nearer one is strictly behind, so equal
    // depths keep their order and a NaN depth, never less nor greater, is a
    // wall no particle passes: the order this ends in is that of a stable sort
    // of each run between NaNs. The array stays nearly sorted from frame to
    // frame, where the swaps are close to linear; a frame that brings many
    // particles out of order (a burst of thousands) would cost quadratic time
    // (half a second for the most an emitter holds), so past a budget of swaps
    // the runs are sorted stably instead, which ends in the same order. The
    // budget costs about what that sort does, so a frame never pays more than
    // twice the cheaper of the two.
    int64_t budget = 16 * int64_t(count) + 1024;
    int i = 0;
    while (i < count - 1)
    {
        if (depths[i + 1] < depths[i])
        {
            // Counted before the swap is made, so the arrays are still a whole permutation when
            // the fallback takes over, with equal depths in their first order. For 100 particles
            // 2624 swaps are allowed.
            if (--budget < 0)
            {
                StableSortRuns(particles, depths, count);
                return;
            }
            std::swap(depths[i], depths[i + 1]);
            std::swap(particles[i], particles[i + 1]);
            // Steps back because the particle just moved forward may also belong before its new
            // neighbour. At the front there is no earlier neighbour, and the pair is already in
            // order, so the walk goes on.
            i = i > 0 ? i - 1 : i + 1;
        }
        else
            ++i;
    }
}

namespace
{
Vector3f Mul(const Matrix4x4f& m, const Vector3f& p)
{
    return m.MultiplyPoint3(p);
}
} // namespace

ParticleRenderer::ParticleRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode, kRendererLegacyParticle), m_CameraVelocityScale(0.0f), m_LengthScale(2.0f),
      m_VelocityScale(0.0f), m_MaxParticleSize(0.25f), m_StretchParticles(0), m_XTile(1), m_YTile(1), m_Cycles(1.0f)
{
    // Hidden until UpdateRenderer finds an emitter that holds particles.
    SetVisible(false);
}

ParticleRenderer::~ParticleRenderer() = default;

// The values repeat those of the constructor, so a changed default has to change in both places.
void ParticleRenderer::Reset()
{
    Super::Reset();
    m_CameraVelocityScale = 0.0f;
    m_StretchParticles = 0;
    m_LengthScale = 2.0f;
    m_VelocityScale = 0.0f;
    m_MaxParticleSize = 0.25f;
    m_XTile = 1;
    m_YTile = 1;
    m_Cycles = 1.0f;
}

template <class TransferFunction>
void ParticleRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_CameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_StretchParticles, "m_StretchParticles", kMetaFlagClassBit11);
    transfer.Transfer(m_LengthScale, "m_LengthScale", kMetaFlagClassBit11);
    transfer.Transfer(m_VelocityScale, "m_VelocityScale");
    transfer.Transfer(m_MaxParticleSize, "m_MaxParticleSize");
    // Only the safe binary reader can meet version 1 data; for the other back ends this stays
    // false and the current layout is used.
    bool oldData = false;
    if constexpr (TransferFunction::IsSafeBinaryRead())
        oldData = transfer.IsVersion(1);
    // An old count of 8 becomes 8 x 1 tiles, as m_YTile and m_Cycles keep the values they already
    // had.
    if (oldData)
    {
        // Older data stored only a frame count, as columns.
        transfer.Transfer(m_XTile, "m_AnimatedTextureCount");
    }
    else
    {
        // Filled from the members first because the same code serves writing and reading; after a
        // write the copy back changes nothing.
        UVAnimationRecord uv = {m_XTile, m_YTile, m_Cycles};
        transfer.Transfer(uv, "UV Animation");
        m_XTile = uv.xTile;
        m_YTile = uv.yTile;
        m_Cycles = uv.cycles;
    }
}

void ParticleRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    // Written as a negated comparison so that NaN, which fails every ordering test, also becomes
    // 0. m_Cycles below is treated the same way.
    if (!(m_MaxParticleSize > 0.0f))
        m_MaxParticleSize = 0.0f;
    if (m_XTile < 2)
        m_XTile = 1;
    if (m_YTile < 2)
        m_YTile = 1;
    if (!(m_Cycles > 0.0f))
        m_Cycles = 0.0f;
}

// The UV table is not among the transferred fields, so it is derived again from the tile counts
// once they are loaded.
void ParticleRenderer::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    BuildUVFrames();
}

// Lists the tiles left to right, top row first, with v growing upwards. With 4 x 2 tiles each is
// 0.25 x 0.5, and tile 5 has x = 1/4 and y = 1 - 0.5 - 1/2 = 0. A single tile leaves the table
// empty, which BuildQuads takes as the whole texture.
void ParticleRenderer::BuildUVFrames()
{
    const int x = std::max(m_XTile, 1);
    const int y = std::max(m_YTile, 1);
    // A damaged record or a script may ask for billions of tiles: the table stops at its limit.
    const int64_t wanted = int64_t(x) * int64_t(y);
    // The product is taken in 64 bits because 100000 x 100000 would overflow an int. A table cut
    // short keeps the tile size of the full grid and simply lacks the later tiles.
    const int count = static_cast<int>(std::min<int64_t>(wanted, kMaxUVFrames));
    m_UVFrames.clear();
    if (count <= 1)
        return;
    m_UVFrames.resize(static_cast<size_t>(count));
    const float w = 1.0f / float(x), h = 1.0f / float(y);
    for (int i = 0; i < count; ++i)
    {
        Rectf& r = m_UVFrames[i];
        r.x = float(i % x) / float(x);
        r.y = 1.0f - h - float(i / x) / float(y);
        r.width = w;
        r.height = h;
    }
}

// Replaces the table but not the tile counts, so the next BuildUVFrames overwrites these frames. A
// negative count is taken as 0 and empties the table without reading frames.
void ParticleRenderer::SetUVFrames(const Rectf* frames, int count)
{
    count = std::clamp(count, 0, int(kMaxUVFrames));
    m_UVFrames.clear();
    m_UVFrames.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        m_UVFrames[i] = frames[i];
}

// An unchanged count returns early, which also leaves a table given through SetUVFrames in place.
void ParticleRenderer::SetUVAnimationXTile(int tiles)
{
    tiles = std::max(tiles, 1);
    if (tiles == m_XTile)
        return;
    m_XTile = tiles;
    BuildUVFrames();
}

void ParticleRenderer::SetUVAnimationYTile(int tiles)
{
    tiles = std::max(tiles, 1);
    if (tiles == m_YTile)
        return;
    m_YTile = tiles;
    BuildUVFrames();
}

// Null without a game object or without an emitter on it; each caller here checks for that.
ParticleEmitter* ParticleRenderer::FindEmitter() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject ? gameObject->QueryComponent<ParticleEmitter>() : nullptr;
}

void ParticleRenderer::UpdateRenderer()
{
    if (ParticleEmitter* emitter = FindEmitter())
    {
        // Nothing is drawn for an empty emitter. While there are particles they move without the
        // transform changing, so the bounds are reported as changed on every update.
        const bool visible = emitter->GetParticleCount() > 0;
        SetVisible(visible);
        if (visible)
            BoundsChanged();
    }
    else
        SetInUpdateList(false);
    Super::UpdateRenderer();
}

// Refreshes the world matrix only for a moved transform, but the boxes for either kind of change,
// since one of the two boxes is always derived through the transform.
void ParticleRenderer::UpdateTransformInfo()
{
    Transform& transform = GetTransform();
    if (m_TransformDirty)
    {
        m_TransformInfo.invScale = 1.0f;
        m_TransformInfo.transformType = transform.CalculateLocalToWorldMatrixCached(m_TransformInfo.worldMatrix);
    }
    if (!m_BoundsDirty && !m_TransformDirty)
        return;
    ParticleEmitter* emitter = FindEmitter();
    if (!emitter)
    {
        m_TransformInfo.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
        m_TransformInfo.worldAABB = m_TransformInfo.localAABB;
        return;
    }
    const LegacyParticleFrameInfo& info = emitter->GetFrameInfo();
    MinMaxAABB box = info.bounds;
    // Each tail lies m_LengthScale x size + speed x m_VelocityScale behind its particle. With
    // velocity (0, 0, 4), size 0.5, length scale 2 and velocity scale 0 the factor is 2 x 0.5 / 4
    // = 0.25, so the tail is 1 unit back. Nearly still particles are skipped, which keeps the
    // division away from zero.
    if (m_StretchParticles == 3)
    {
        // The tails of stretched particles reach behind them.
        for (const LegacyParticle& p : emitter->GetParticleArray())
        {
            const float speed2 = SqrMagnitude(p.velocity);
            if (speed2 > 0.00001f)
                box.Encapsulate(p.position -
                                p.velocity * (m_LengthScale * p.size / std::sqrt(speed2) + m_VelocityScale));
        }
    }
    // Without a valid box the bounds shrink to a point at the transform's position.
    if (!box.IsValid())
    {
        m_TransformInfo.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
        m_TransformInfo.worldAABB = AABB(transform.GetPosition(), Vector3f(0, 0, 0));
        return;
    }
    // The emitter's box holds only centres. A quad can turn any way, so each side grows by the
    // reach of a corner: 1.414 for a largest size of 2.
    const float grow = info.maxParticleSize * kHalfDiagonal;
    box.m_Min -= Vector3f(grow, grow, grow);
    box.m_Max += Vector3f(grow, grow, grow);
    const AABB simulation(box);
    // The matrices leave out scale, as does the one BuildQuads applies to local particles, so the
    // bounds and the quads agree.
    const Matrix4x4f toWorld = transform.GetLocalToWorldMatrixNoScale();
    const Matrix4x4f toLocal = transform.GetWorldToLocalMatrixNoScale();
    // The box is used as it is in the space the particles are simulated in; the other one encloses
    // its transformed copy and can be looser.
    if (info.useWorldSpace)
    {
        m_TransformInfo.worldAABB = simulation;
        m_TransformInfo.localAABB = TransformAABBByMatrix(simulation, toLocal);
    }
    else
    {
        m_TransformInfo.localAABB = simulation;
        m_TransformInfo.worldAABB = TransformAABBByMatrix(simulation, toWorld);
    }
}

// Writes four vertices per particle and returns the number of particles, so vertices must have
// room for 4 x 36 bytes each: 14400 bytes for 100 particles. Corners are written in view space.
// Mode 2 reorders the emitter's own array.
int ParticleRenderer::BuildQuads(ParticleEmitter& emitter, const View& view, void* vertices, bool swapRedBlue)
{
    LegacyParticleArray& particles = emitter.GetParticleArray();
    const int count = emitter.GetParticleCount();
    if (count == 0)
        return 0;
    const LegacyParticleFrameInfo& info = emitter.GetFrameInfo();
    int mode = m_StretchParticles;

    // The axes for mode 4, which lays quads flat in the XZ plane. Mode 5 stands them upright along
    // y instead.
    Vector3f right(1, 0, 0), up(0, 0, 1);
    if (mode == 5)
    {
        up = Vector3f(0, 1, 0);
        const Vector3f f = view.cameraForward;
        // Perpendicular to the camera's forward direction within the XZ plane: forward (0, 0, 1)
        // gives (1, 0, 0). A camera looking straight up or down leaves no such direction, so the
        // zero vector collapses the quads instead of dividing by zero.
        const Vector3f r(f.z, 0.0f, -f.x);
        const float length = Magnitude(r);
        right = length > 0.00001f ? r / length : Vector3f(0, 0, 0);
    }

    Matrix4x4f modelView = view.view;
    Vector3f cameraVelocity = view.cameraVelocity;
    if (!info.useWorldSpace)
    {
        const Transform& transform = emitter.GetGameObject().GetTransform();
        modelView = view.view * transform.GetLocalToWorldMatrixNoScale();
        // Local particles have local velocities, so the camera's velocity is turned into the same
        // space before the two are subtracted.
        cameraVelocity = RotateVectorByQuat(Conjugate(transform.GetRotation()), cameraVelocity);
    }

    // Coefficients of the largest size allowed at a view depth, a share of the view's width there.
    // In perspective the width grows with distance: far plane width 1000, far clip 1000 and a
    // share of 0.25 give a = -0.25, so at z = -2 a particle of size 3 is drawn at 0.5. An
    // orthographic view has one width, so the limit is constant.
    float a = 0.0f, b = 0.0f;
    if (view.orthographic)
        b = view.farPlaneWidth * m_MaxParticleSize;
    else
        a = -view.farPlaneWidth * m_MaxParticleSize / view.farClip;
    auto limit = [&](float size, float depth) { return std::min(size, a * depth + b); };

    if (mode == 2)
    {
        dynamic_array<float>& depths = SortDepths();
        if (depths.size() < static_cast<size_t>(count))
            depths.resize(static_cast<size_t>(count));
        // The third row gives view-space z. Its translation is left out because adding the same
        // offset to every depth would not change the order.
        const float r0 = modelView.Get(2, 0), r1 = modelView.Get(2, 1), r2 = modelView.Get(2, 2);
        for (int i = 0; i < count; ++i)
        {
            const Vector3f& p = particles[i].position;
            depths[i] = p.x * r0 + p.y * r1 + p.z * r2;
        }
        // Sorting the emitter's array itself, not a copy, is what leaves it nearly in order for
        // the next draw.
        SortLegacyParticlesFarFirst(particles.data(), depths.data(), count);
    }

    const int frameCount = static_cast<int>(m_UVFrames.size());
    // Whole frames shown over a life: 1.5 cycles of 5 frames give 7, not 7.5.
    const float totalFrames = std::trunc(m_Cycles * float(frameCount));
    // Sorting and choosing the axes are done, so modes 2 and 5 share the corner code of 0 and 4
    // from here on.
    if (mode == 2)
        mode = 0;
    else if (mode == 5)
        mode = 4;
    bool rotated = false;

    LegacyQuadVertex* out = static_cast<LegacyQuadVertex*>(vertices);
    for (int i = 0; i < count; ++i, out += 4)
    {
        const LegacyParticle& p = particles[i];
        if (p.rotation != 0.0f)
            rotated = true;
        // Same order as the corners of an unrotated billboard: top left, top right, bottom right,
        // bottom left.
        Vector2f uv[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        if (frameCount > 0)
        {
            // The share of life left, 1 at birth. With 4 frames and 2 cycles, energy 0.5 of 2
            // gives t = 0.25 and f = 0.75 x 8 = 6, which the modulo below wraps to frame 2. A 0 /
            // 0 fails the next test and counts as 0.
            float t = p.energy / p.startEnergy;
            t = t > 0.0f ? std::min(t, 1.0f) : 0.0f;
            const float f = (1.0f - t) * totalFrames;
            // NaN or out of the unsigned range: the first frame.
            const uint32_t frame = f >= 0.0f && f < 4294967040.0f ? static_cast<uint32_t>(f) : 0u;
            const Rectf& r = m_UVFrames[frame % static_cast<uint32_t>(frameCount)];
            uv[0] = Vector2f(r.x, r.y + r.height);
            uv[1] = Vector2f(r.x + r.width, r.y + r.height);
            uv[2] = Vector2f(r.x + r.width, r.y);
            uv[3] = Vector2f(r.x, r.y);
        }
        // A copy, so the swap for the device does not reach the emitter's particle.
        ColorRGBA32 color = p.color;
        if (swapRedBlue)
            std::swap(color.r, color.b);

        Vector3f c[4];
        const Vector3f v = Mul(modelView, p.position);
        const float s = p.size;
        if (mode == 0)
        {
            const float h = limit(s, v.z) * 0.5f;
            if (!rotated)
            {
                c[0] = Vector3f(v.x - h, v.y + h, v.z);
                c[1] = Vector3f(v.x + h, v.y + h, v.z);
                c[2] = Vector3f(v.x + h, v.y - h, v.z);
                c[3] = Vector3f(v.x - h, v.y - h, v.z);
            }
            else
            {
                // A positive angle turns clockwise on screen: at a quarter turn sn = h and cs = 0,
                // so the first corner moves from top left to top right. At angle 0 the formulas
                // give the corners of the plain branch.
                const float sn = std::sin(p.rotation) * h, cs = std::cos(p.rotation) * h;
                c[0] = Vector3f(v.x - cs + sn, v.y + cs + sn, v.z);
                c[1] = Vector3f(v.x + cs + sn, v.y + cs - sn, v.z);
                c[2] = Vector3f(v.x + cs - sn, v.y - cs - sn, v.z);
                c[3] = Vector3f(v.x - cs - sn, v.y - cs + sn, v.z);
            }
        }
        else if (mode == 1 || mode == 3)
        {
            const Vector3f rel = p.velocity - cameraVelocity * m_CameraVelocityScale;
            const float rel2 = SqrMagnitude(rel);
            // The streak's length is m_LengthScale x size plus speed x m_VelocityScale: size 0.5,
            // scale 2, speed 10 and velocity scale 0.1 give 1 + 1 = 2. Mode 1 lays it ahead of the
            // particle, mode 3 behind.
            const Vector3f stretch =
                rel2 > 0.00001f ? rel * (m_LengthScale * s / std::sqrt(rel2) + m_VelocityScale) : Vector3f(0, 0, 0);
            const Vector3f head = v;
            Vector2f o;
            Vector3f tail;
            if (mode == 1)
            {
                tail = Mul(modelView, p.position + stretch);
                Vector2f d(tail.x - head.x, tail.y - head.y);
                // Head and tail may coincide on screen; any fixed direction then keeps the length
                // below from being zero.
                if (d.x * d.x + d.y * d.y < 0.00001f)
                    d = Vector2f(1, 0);
                const float width = limit(s, tail.z);
                const float length = std::sqrt(d.x * d.x + d.y * d.y);
                // The screen direction turned a quarter and scaled to half the width: d = (3, 4)
                // and width 2 give (-0.8, 0.6).
                o = Vector2f(-d.y, d.x) * (width * 0.5f / length);
            }
            else
            {
                tail = Mul(modelView, p.position - stretch);
                const float width = limit(s, tail.z);
                // The eye is the origin of view space, so this is the normal of the plane through
                // the eye and the streak, and widening along it turns the quad towards the viewer.
                // A streak pointing straight at the eye gives zero, hence the test below.
                const Vector3f cross = Cross(head, head - tail);
                const float length = std::sqrt(cross.x * cross.x + cross.y * cross.y);
                o = length > 0.0f ? Vector2f(cross.x, cross.y) * (width * 0.5f / length) : Vector2f(0, 0);
            }
            // The texture's u runs from head to tail, and both ends share one width, limited at
            // the tail's depth.
            c[0] = Vector3f(head.x + o.x, head.y + o.y, head.z);
            c[1] = Vector3f(tail.x + o.x, tail.y + o.y, tail.z);
            c[2] = Vector3f(tail.x - o.x, tail.y - o.y, tail.z);
            c[3] = Vector3f(head.x - o.x, head.y - o.y, head.z);
        }
        else if (mode == 4)
        {
            if (!rotated)
            {
                const float h = limit(s, v.z - s * kHalfDiagonal) * 0.5f;
                const Vector3f r = right * h, u = up * h;
                // The offsets are added before the transform, so the quad keeps its orientation in
                // the simulation space instead of facing the camera.
                c[0] = Mul(modelView, p.position - r + u);
                c[1] = Mul(modelView, p.position + r + u);
                c[2] = Mul(modelView, p.position + r - u);
                c[3] = Mul(modelView, p.position - r - u);
            }
            else
            {
                const float h = limit(s, v.z) * 0.5f;
                const Vector3f r = right * h, u = up * h;
                const float sn = std::sin(p.rotation), cs = std::cos(p.rotation);
                c[0] = Mul(modelView, p.position + r * cs + u * sn);
                c[1] = Mul(modelView, p.position - r * sn + u * cs);
                c[2] = Mul(modelView, p.position - r * cs - u * sn);
                c[3] = Mul(modelView, p.position + r * sn - u * cs);
            }
        }
        else
        {
            // A mode outside the table: quads of no area.
            for (Vector3f& corner : c)
                corner = v;
        }
        // In view space +z points back at the viewer, so every quad has a normal facing the
        // camera.
        for (int k = 0; k < 4; ++k)
            out[k] = LegacyQuadVertex{c[k], Vector3f(0, 0, 1), color, uv[k]};
    }
    return count;
}

void ParticleRenderer::Render(int, const ChannelAssignments& channels)
{
    ParticleEmitter* emitter = FindEmitter();
    RenderManager* manager = GetRenderManagerPtr();
    Camera* camera = manager ? manager->GetCurrentCameraPtr() : nullptr;
    if (!emitter || !camera || emitter->GetParticleCount() == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    View view;
    // Read here, before RenderForView replaces the device's view matrix with the identity.
    view.view = Matrix4x4f(device.GetViewMatrix());
    view.orthographic = camera->GetOrthographic();
    view.farPlaneWidth = camera->GetFarPlaneWidth();
    view.farClip = camera->GetFar();
    view.cameraVelocity = camera->GetVelocity();
    view.cameraForward = RotateVectorByQuat(camera->GetGameObject().GetTransform().GetRotation(), Vector3f(0, 0, 1));
    RenderForView(*emitter, view, channels);
}

void ParticleRenderer::RenderForView(ParticleEmitter& emitter, const View& view, const ChannelAssignments& channels)
{
    if (emitter.GetParticleCount() == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    // At kMaxLegacyParticles this is 4 x 16250 = 65000 vertices, still within reach of 16-bit
    // indices.
    const int vertexCount = 4 * emitter.GetParticleCount();
    StreamingVertexBuffer& buffer = device.GetDynamicVBO();
    void* memory = nullptr;
    uint16_t* indices = nullptr;
    // No indices are requested, as the chunk is declared as quads. If no chunk is to be had, this
    // draw is skipped before any device state changes.
    if (!buffer.GetChunk(kLegacyQuadChannels, vertexCount, 0, kChunkQuads, &memory, &indices))
        return;
    BuildQuads(emitter, view, memory, GetGraphicsCaps().needsToSwizzleVertexColors);
    buffer.ReleaseChunk(vertexCount, 0);
    // The corners are in view space already: view and world are the identity for the draw.
    const Matrix4x4f savedView(device.GetViewMatrix());
    // Both matrices are copied before either is replaced, so that they can be put back after the
    // draw for whatever is drawn next.
    const Matrix4x4f savedWorld(device.GetWorldMatrix());
    device.SetViewMatrix(Matrix4x4f::identity.GetPtr());
    device.SetWorldMatrix(Matrix4x4f::identity.GetPtr());
    if (const MaterialPropertyBlock* block = GetCustomProperties())
        device.SetMaterialProperties(*block);
    buffer.DrawChunk(channels);
    device.SetWorldMatrix(savedWorld.GetPtr());
    device.SetViewMatrix(savedView.GetPtr());
}
