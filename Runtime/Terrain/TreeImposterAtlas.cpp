/*
 * Draws a picture of each tree prototype, seen from the current view direction, into one row of
 * cells in a shared render texture that billboards sample. The constructor fixes the cell layout
 * from the prototypes' aspects and creates the texture and a disabled camera. Update then compares
 * the viewer's pitch and yaw with those of the last drawing and, when they have moved enough,
 * turns the camera and has RenderPrototype fill the cells one after another. Texture and camera
 * are held by instance ID and looked up at each use, so a destroyed one makes Update do nothing.
 */
#include "Runtime/Terrain/TreeImposterAtlas.h"

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Meshes/Components/MeshDrawing.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Textures/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float kTurnThreshold = 0.0017453292f; // 0.1 degree
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;

// b - a wrapped into (-pi, pi].
float AngleDelta(float a, float b)
{
    float d = b - a;
    // Taking off whole turns leaves 0 to 2 pi, and the upper half then becomes negative. From 359
    // to 1 degree the difference is -358, which turns into 2, so crossing north doesn't count as a
    // large turn.
    d -= kTwoPi * std::floor(d / kTwoPi);
    if (d > kPi)
        d -= kTwoPi;
    return d;
}

bool LinearColorSpace()
{
    return QueryActiveColorSpace() == kLinearColorSpace;
}

// The passes an imposter picture is drawn with: the unlit and the per-vertex ones.
bool DrawsImposter(int lightMode)
{
    return lightMode == kLightModeAlways || lightMode == kLightModeVertex || lightMode == kLightModeForwardBase;
}
} // namespace

// The sum is in texels before rounding to a power of two: a cell is kCellHeight times its aspect
// wide, at most square, plus one texel. For aspects 1 and 0.5 that is 1.5 cell heights plus 2.
float TreeImposterAtlas::CellWidthSum(const std::vector<float>& aspects)
{
    float sum = 0;
    for (float aspect : aspects)
        sum += 1.0f + float(kCellHeight) * std::min(aspect, 1.0f);
    return sum;
}

// Picks the power of two nearest to the rounded sum, up to kMaximumWidth. A sum of 5.2 rounds to
// 5, which is 1 from 4 and 3 from 8, so 4 is taken; 6 is equally far from both and goes up to 8.
int TreeImposterAtlas::TextureWidthFor(float sum)
{
    const double wanted = std::trunc(double(sum) + 0.5);
    // NaN or nothing to hold: the smallest texture.
    if (!(wanted >= 1))
        return 1;
    int lower = 1;
    while (lower * 2 <= wanted && lower < kMaximumWidth)
        lower *= 2;
    const int upper = lower * 2;
    const int chosen = (wanted - lower) < (upper - wanted) ? lower : upper;
    return std::min(chosen, int(kMaximumWidth));
}

void TreeImposterAtlas::AngleTermsOf(float pitch, float& first, float& second)
{
    // Radians to degrees. Angles past 90 are taken as a turn the other way, so 330 becomes -30.
    float d = pitch * 0.5f / 3.1415927f * 360.0f;
    if (d > 90)
        d -= 360;
    // 0 for a level view, 0.5 at 60 degrees and 1 at 90, with the same value for looking up and
    // down.
    first = 1.0f - std::cos(d * 0.017453292f);
    float x = 0;
    const float a = std::fabs(d);
    // A smooth step from 40 to 90 degrees with a floor of 0.1: at 65 degrees s is 0.5 and the term
    // is 0.5, at 90 it is 1, and up to 40 it stays at 0.1.
    if (a >= 40)
    {
        const float s = std::clamp((a - 40) / 50, 0.0f, 1.0f);
        x = 3 * s * s - 2 * s * s * s;
    }
    second = std::max(x, 0.1f);
}

// The infinite last angles fail Update's isfinite test, so the first Update with a usable viewer
// draws the cells whatever its direction.
TreeImposterAtlas::TreeImposterAtlas(const TreeDatabase& database)
    : m_Database(database), m_LastPitch(std::numeric_limits<float>::infinity()),
      m_LastYaw(std::numeric_limits<float>::infinity())
{
    // Without render textures m_Supported stays unset: there are no cells, GetCellRect gives empty
    // rectangles and Update returns false.
    if (!RenderTexture::IsEnabled())
        return;
    m_Supported = true;
    const std::vector<TreeDatabase::Prototype>& prototypes = database.GetPrototypes();
    std::vector<float> aspects;
    for (const TreeDatabase::Prototype& prototype : prototypes)
        aspects.push_back(prototype.aspect);
    const float sum = CellWidthSum(aspects);
    const int width = TextureWidthFor(sum);
    float offset = 0;
    for (float aspect : aspects)
    {
        // The cell's share of the width, in 0 to 1 texture coordinates. Since the sum also counts
        // one texel per cell, the shares add up to less than 1 and the last cell ends inside the
        // texture.
        const float q = float(kCellHeight) * std::min(aspect, 1.0f) / sum;
        // The rectangle is drawn in by one texel on both sides, so neighbouring pictures keep a
        // gap and filtering at a cell's edge doesn't pick up the next tree.
        m_Rects.emplace_back(offset + 1.0f / float(width), 0.0f, q - 2.0f / float(width), 1.0f);
        offset += q;
    }
    RenderTexture* texture = CreateTexture(width, kCellHeight);
    m_Texture = texture ? texture->GetInstanceID() : 0;

    GameObject* object =
        CreateGameObjectWithHideFlags("Imposter Camera", true, HideFlags(kHideAndDontSave), "Camera", nullptr);
    Camera* camera = object ? object->QueryComponent<Camera>() : nullptr;
    if (!camera)
        return;
    m_CameraObject = object->GetInstanceID();
    m_Camera = camera->GetInstanceID();
    camera->SetTargetTexture(texture);
    camera->SetClearFlags(2);
    camera->SetBackgroundColor(ColorRGBAf(0.2f, 0.2f, 0.2f, 0));
    camera->SetOrthographic(true);
    // The camera's own render draws no scene objects; the trees are drawn by hand in
    // RenderPrototype. Being disabled, it renders only through the StandaloneRender calls.
    camera->SetCullingMask(0);
    camera->SetEnabled(false);
}

TreeImposterAtlas::~TreeImposterAtlas()
{
    // The camera goes before the texture it renders into.
    if (GameObject* object = dynamic_object_cast<GameObject>(Object::IDToPointer(m_CameraObject)))
        DestroyObjectImmediateChecked(object, false);
    if (m_Texture != 0)
        DestroyObjectByInstanceID(m_Texture);
}

RenderTexture* TreeImposterAtlas::GetTexture() const
{
    return dynamic_object_cast<RenderTexture>(Object::IDToPointer(m_Texture));
}

Camera* TreeImposterAtlas::GetCamera() const
{
    return dynamic_object_cast<Camera>(Object::IDToPointer(m_Camera));
}

// Prototypes added after construction have no cell and get the empty rectangle, as do negative
// indices.
Rectf TreeImposterAtlas::GetCellRect(int prototype) const
{
    return prototype >= 0 && size_t(prototype) < m_Rects.size() ? m_Rects[size_t(prototype)] : Rectf(0, 0, 0, 0);
}

// Returns null when the object can't be created. The settings are all made before FinishLoading,
// and the caller owns the texture and has to destroy it.
RenderTexture* TreeImposterAtlas::CreateTexture(int width, int height)
{
    RenderTexture* texture = static_cast<RenderTexture*>(
        Object::CreateByClassID(ClassID(RenderTexture), 0, kMemTexture, kCreateObjectDefault));
    if (!texture)
        return nullptr;
    texture->Reset();
    texture->SetHideFlags(kDontSave);
    texture->SetWidth(width);
    texture->SetHeight(height);
    texture->SetColorFormat(0);
    texture->SetDepthFormat(1);
    const GfxDeviceRenderer renderer = GetGfxDevice().GetRenderer();
    texture->SetMipMap(renderer != kGfxRendererOpenGLES20 && renderer != kGfxRendererOpenGLES20Desktop &&
                       renderer != kGfxRendererOpenGLES30);
    // Fixed for the texture's lifetime here, which is why Update replaces the texture when the
    // active colour space no longer matches.
    texture->SetSRGBReadWrite(LinearColorSpace());
    texture->SetMipMapBias(-1);
    texture->SetName("Tree Imposter Texture");
    texture->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return texture;
}

void TreeImposterAtlas::GetAngleTerms(float& first, float& second) const
{
    AngleTermsOf(m_LastPitch, first, second);
}

// Returns true only when the texture object was replaced, not when the cells were redrawn, so a
// caller that holds on to the texture knows when to fetch it again.
bool TreeImposterAtlas::Update(Camera& renderingCamera)
{
    Camera* camera = GetCamera();
    RenderTexture* texture = GetTexture();
    if (!m_Supported || !camera || !texture)
        return false;
    bool recreated = false;
    if (texture->GetSRGBReadWrite() != LinearColorSpace())
    {
        RenderTexture* fresh = CreateTexture(texture->GetWidth(), texture->GetHeight());
        if (fresh)
        {
            // The camera is moved to the new texture before the old one is destroyed, so it isn't
            // left with a dead target. If no new one can be made, the old one stays in use.
            camera->SetTargetTexture(fresh);
            DestroyObjectByInstanceID(m_Texture);
            m_Texture = fresh->GetInstanceID();
            texture = fresh;
            recreated = true;
        }
    }

    GameObject* viewer = renderingCamera.GetGameObjectPtr();
    Transform* viewerTransform = viewer ? viewer->GetTransformPtr() : nullptr;
    if (!viewerTransform)
        return recreated;
    const Vector3f euler = QuaternionToEuler(viewerTransform->GetRotation());
    const float pitch = euler.x, yaw = euler.y;
    // The angles are compared with those of the last drawing, not of the last frame, so slow turns
    // add up: at 0.04 degrees a frame the third frame reaches 0.12 and redraws. A texture that
    // isn't created has no picture to keep and is drawn again at any angle.
    if (texture->IsCreated() && std::isfinite(m_LastPitch) && std::isfinite(m_LastYaw) &&
        std::fabs(AngleDelta(m_LastPitch, pitch)) < kTurnThreshold &&
        std::fabs(AngleDelta(m_LastYaw, yaw)) < kTurnThreshold)
        return recreated;

    m_LastPitch = pitch;
    m_LastYaw = yaw;
    Transform& transform = camera->GetGameObject().GetTransform();
    // Roll is left out, so tilting the viewer sideways neither redraws the cells nor leans the
    // trees in them.
    transform.SetRotation(EulerToQuaternion(Vector3f(pitch, yaw, 0)));
    m_CameraMatrix = camera->GetCameraToWorldMatrix();

    RenderManager* manager = GetRenderManagerPtr();
    Camera* previous = manager ? manager->GetCurrentCameraPtr() : nullptr;
    // The cells are drawn between the rendering camera's culling and its render: what
    // that camera had active stays active after them.
    const InstanceID previousTarget = RenderTexture::GetActive() ? RenderTexture::GetActive()->GetInstanceID() : 0;
    // RenderPrototype leaves the camera with the last cell's rectangle and clear flags, so both
    // are set back for the pass over the whole texture that comes before the cells.
    camera->SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
    camera->SetClearFlags(2);
    camera->StandaloneRender(kRenderFlagSetRenderTarget | kRenderFlagDontRestore);
    for (size_t i = 0; i < m_Rects.size(); ++i)
        RenderPrototype(int(i), m_Rects[i]);
    if (manager)
        manager->SetCurrentCamera(previous);
    RenderTexture::SetActive(dynamic_object_cast<RenderTexture>(Object::IDToPointer(previousTarget)));
    return recreated;
}

void TreeImposterAtlas::RenderPrototype(int index, const Rectf& rect)
{
    // The layout is fixed at construction: prototypes removed since have no cell to fill.
    if (size_t(index) >= m_Database.GetPrototypes().size())
        return;
    const TreeDatabase::Prototype& prototype = m_Database.GetPrototypes()[size_t(index)];
    Mesh* mesh = prototype.mesh;
    Camera* camera = GetCamera();
    if (prototype.billboardMaterials.empty() || !mesh || !camera)
        return;
    const float H = prototype.treeHeight, T = prototype.treeTop, W = prototype.treeWidth;
    Transform& transform = camera->GetGameObject().GetTransform();
    const Vector3f forward = RotateVectorByQuat(transform.GetRotation(), Vector3f(0, 0, 1));
    // Aims at the middle of the tree's height: top 9 and height 10 give y = 4. With width 4 the
    // camera then backs off by 28 along its view direction, which puts it outside the tree at any
    // angle; the projection is orthographic, so the distance doesn't change the size.
    transform.SetPosition(Vector3f(0, T - H / 2, 0) - forward * (2 * (H + W)));
    camera->SetClearFlags(4);
    camera->SetNormalizedViewportRect(rect);
    // Aspect and size together fit the tree in its cell. Height 10 and width 4 give a view 10 high
    // and 4 wide; a tree 4 high and 6 wide has its aspect cut to 1 and gets a 6 by 6 view.
    camera->SetAspect(std::min(prototype.aspect, 1.0f));
    camera->SetOrthographicSize(0.5f * std::max(H, W));
    // Sets up the cell's target, viewport and matrices for the draws below; kRenderFlagDontRestore
    // leaves them in place afterwards.
    camera->StandaloneRender(kRenderFlagSetRenderTarget | kRenderFlagDontRestore);
    ++m_RenderedCells;

    static const FastPropertyName kColor("_Color");
    static const FastPropertyName kHalfOverCutoff("_HalfOverCutoff");
    static const FastPropertyName kBendTree("_TerrainEngineBendTree");
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f identity;
    for (size_t j = 0; j < prototype.billboardMaterials.size(); ++j)
    {
        Material* material = dynamic_object_cast<Material>(Object::IDToPointer(prototype.billboardMaterials[j]));
        Shader* shader = material ? material->GetShader() : nullptr;
        RuntimeShader* runtime = shader ? shader->GetRuntimeShader() : nullptr;
        const int subShader = shader ? shader->GetActiveSubShaderIndex() : 0;
        // A copy that is gone or has no usable subshader is skipped, and the tree's other
        // materials are still drawn.
        if (!runtime || subShader < 0 || subShader >= int(runtime->subShaders.size()))
            continue;
        // The colour and cutoff recorded from the source material by SetupMaterial go onto the
        // billboard copy, and the identity bend matrix draws the tree upright and unbent.
        material->SetColor(kColor, j < prototype.colors.size() ? prototype.colors[j] : ColorRGBAf(1, 1, 1, 1));
        material->SetFloat(kHalfOverCutoff, j < prototype.cutoffFactors.size() ? prototype.cutoffFactors[j] : 1.0f);
        material->SetMatrix(kBendTree, identity);
        const SubShader& sub = *runtime->subShaders[size_t(subShader)];
        for (int p = 0, passes = material->GetPassCount(); p < passes && p < int(sub.passes.size()); ++p)
        {
            if (!DrawsImposter(sub.passes[size_t(p)]->GetLightMode()))
                continue;
            const VertexChannelBinding* channels = material->SetPass(p, subShader);
            if (!channels)
                continue;
            device.SetWorldMatrix(identity.m_Data);
            // The material's index is also the submesh's, and the identity world matrix keeps the
            // tree at the origin, where the camera was aimed.
            DrawMeshRaw(reinterpret_cast<const ChannelAssignments&>(*channels), *mesh, int(j));
        }
    }
}
