#pragma once
// TrailRenderer: a fading ribbon behind a moving game object. Once a frame,
// from the renderer scene's pending pass, it records where the object went
// (at most one point a frame, at least "m_MinVertexDistance" from the last)
// and forgets points older than "m_Time" seconds; each draw turns the points,
// newest first, into the same camera-facing ribbon as LineRenderer, the width
// running from "m_StartWidth" at the object to "m_EndWidth" at the tail and
// the colour through five stored colours. Points are never stored.
//
//   trail->Reset();                                // fades out over 5 s to transparent white
//   trail->SetTime(2.0f);
//   trail->SetAutodestruct(true);                  // the object goes once its trail has faded

#include "Runtime/Meshes/Components/LineBuilder.h"
#include "Runtime/Meshes/Components/Renderer.h"

#include <deque>

// The five colours from the object (0) to the tail (4), stored as "Gradient".
struct TrailColors
{
    ColorRGBA32 colors[5];

    static const char* GetTypeString() { return "Gradient"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[5] = {"m_Color[0]", "m_Color[1]", "m_Color[2]", "m_Color[3]", "m_Color[4]"};
        for (int i = 0; i < 5; ++i)
            transfer.Transfer(colors[i], kNames[i]);
    }
};

class TrailRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(TrailRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    TrailRenderer(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    // The once-a-frame update; it queues the trail for the next pass again.
    void UpdateSceneRegistration() override;
    void UpdateTransformInfo() override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;

    // The game object's transform changed: the next update records where it went.
    void TransformMoved(int changeMask);

    // The script properties: stored as given, picked up at the next update.
    float GetTime() const { return m_Time; }
    void SetTime(float time) { m_Time = time; }
    float GetStartWidth() const { return m_Parameters.startWidth; }
    void SetStartWidth(float width) { m_Parameters.startWidth = width; }
    float GetEndWidth() const { return m_Parameters.endWidth; }
    void SetEndWidth(float width) { m_Parameters.endWidth = width; }
    bool GetAutodestruct() const { return m_Autodestruct; }
    void SetAutodestruct(bool autodestruct) { m_Autodestruct = autodestruct; }
    float GetMinVertexDistance() const { return m_MinVertexDistance; }
    void SetMinVertexDistance(float distance) { m_MinVertexDistance = distance; }
    const TrailColors& GetColors() const { return m_Colors; }
    void SetColor(int index, const ColorRGBA32& color) { m_Colors.colors[index] = color; }

    // The recorded points, newest first.
    size_t GetPointCount() const { return m_Points.size(); }
    const Vector3f& GetPoint(size_t index) const { return m_Points[index].position; }

protected:
    ~TrailRenderer() override = default;

private:
    struct TrailPoint
    {
        Vector3f position;
        float time;
    };
    float HalfWidth() const;

    // Newest at the front.
    std::deque<TrailPoint> m_Points;
    // World space; empty until the first point (the bounds then sit on the object).
    MinMaxAABB m_TrailBounds;
    TrailColors m_Colors;
    LineParameters m_Parameters;
    float m_Time;
    float m_MinVertexDistance;
    bool m_Autodestruct;
    bool m_Moved;
    bool m_HasBeenDrawn;
};
