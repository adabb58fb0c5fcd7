#pragma once
// LineRenderer: draws its points as a ribbon that faces the camera being
// rendered, the width and colour running from the first point to the last.
// It keeps no mesh: each draw writes the ribbon into the device's streaming
// buffer. Points are in world space, or with "m_UseWorldSpace" off in the
// game object's space (the line then moves with it).
//
//   line->SetVertexCount(3);                       // drawn from two points on
//   line->SetPosition(2, Vector3f(0, 1, 0));
//   line->GetParameters().startWidth = 0.2f;

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Meshes/Components/LineBuilder.h"
#include "Runtime/Meshes/Components/Renderer.h"

class LineRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(LineRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    LineRenderer(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void UpdateSceneRegistration() override;
    void UpdateTransformInfo() override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;

    // An index outside the points logs an error and stores nothing.
    void SetPosition(int index, const Vector3f& position);
    // A negative count logs an error and empties the line.
    void SetVertexCount(int count);
    void SetUseWorldSpace(bool worldSpace);
    bool GetUseWorldSpace() const { return m_UseWorldSpace; }
    void SetWidth(float start, float end);
    void SetColors(const ColorRGBAf& start, const ColorRGBAf& end);

    const dynamic_array<Vector3f>& GetPositions() const { return m_Positions; }
    const LineParameters& GetParameters() const { return m_Parameters; }

protected:
    ~LineRenderer() override = default;

private:
    dynamic_array<Vector3f> m_Positions;
    LineParameters m_Parameters;
    bool m_UseWorldSpace;
};
