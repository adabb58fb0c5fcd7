#pragma once
// LightProbes: a level's baked light probes. A cloud of probe positions, one
// set of 27 SH coefficients per probe and a tetrahedralisation of the cloud,
// closed by "hull" cells that reach to infinity along per-probe rays. At run
// time it answers the interpolated coefficients at a position, walking from a
// remembered cell to the one that holds the position:
//
//   float sh[kSHFloatCount]; int cell = -1; float weights[4]; float t;
//   probes->GetInterpolatedLightProbe(position, renderer, sh, cell, weights, t);
//
// The stored indices come from a file: a corner, neighbour or remembered cell
// that points outside its array ends the walk with zero coefficients and
// cell -1 rather than reading past the arrays.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Matrix3x4f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/Rendering/Lighting/SphericalHarmonics.h"

class RendererBase;

// One probe's coefficients; stored as "LightmapData" with fields "sh[0]" .. "sh[26]".
struct LightProbeCoefficients
{
    float sh[kSHFloatCount] = {};

    static const char* GetTypeString() { return "LightmapData"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return sizeof(float) * kSHFloatCount; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A cell: four probe corners, or for a hull cell three corners and -1 (cubic)
// or -2 (quadratic) in place of the fourth. neighbors[i] is across the face
// opposite corner i. An inner cell's matrix maps (position - corner 3) to the
// weights of corners 0..2; a hull cell's gives the ray parameter's equation.
struct Tetrahedron
{
    int indices[4] = {0, 0, 0, 0};
    int neighbors[4] = {-1, -1, -1, -1};
    Matrix3x4f matrix;

    bool IsHull() const { return indices[3] < 0; }

    static const char* GetTypeString() { return "Tetrahedron"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 8 * sizeof(int) + Matrix3x4f::MinimumStreamedSize(); }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

class LightProbes : public NamedObject
{
    REGISTER_DERIVED_CLASS(LightProbes, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    LightProbes(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;

    // Accepted when data holds probe count x 27 floats; otherwise logs
    // "Number of coefficient sets ..." and keeps the current ones.
    bool SetBakedCoefficients(const float* data, int count);

    // The coefficients at position. cell is where the walk starts (outside the
    // cells: the renderer's remembered cell, else 0) and where it ended (-1 when
    // nothing was found); the renderer remembers the end. weights are the cell
    // corners' and t a hull cell's ray parameter.
    void GetInterpolatedLightProbe(const Vector3f& position, RendererBase* renderer, float out[kSHFloatCount],
                                   int& cell, float weights[4], float& t) const;

    // The walk alone: the cell holding position from start, with its weights;
    // -1 when a stored index leads outside the arrays. steps: the moves it took.
    int FindTetrahedron(const Vector3f& position, int start, float weights[4], float& t, int* steps = nullptr) const;
    // A cell's four weights at position; false when its corners are not all probes.
    bool GetTetrahedronWeights(int cell, const Vector3f& position, float weights[4], float& t) const;

    int GetProbeCount() const { return int(m_BakedPositions.size()); }
    int GetCellCount() const { return int(m_Tetrahedra.size()); }
    const dynamic_array<Vector3f>& GetPositions() const { return m_BakedPositions; }
    const dynamic_array<LightProbeCoefficients>& GetCoefficients() const { return m_BakedCoefficients; }
    const dynamic_array<Tetrahedron>& GetTetrahedra() const { return m_Tetrahedra; }
    const dynamic_array<Vector3f>& GetHullRays() const { return m_HullRays; }

    // Replaces the whole set (the data builder and tests).
    void SetData(const dynamic_array<Vector3f>& positions, const dynamic_array<LightProbeCoefficients>& coefficients,
                 const dynamic_array<Tetrahedron>& tetrahedra, const dynamic_array<Vector3f>& hullRays);

protected:
    ~LightProbes() override;

private:
    bool IsProbe(int index) const
    {
        return index >= 0 && size_t(index) < m_BakedPositions.size() && size_t(index) < m_BakedCoefficients.size();
    }

    dynamic_array<Vector3f> m_BakedPositions;
    dynamic_array<LightProbeCoefficients> m_BakedCoefficients;
    dynamic_array<Tetrahedron> m_Tetrahedra;
    dynamic_array<Vector3f> m_HullRays;
};

// Computes every cell's neighbours and matrix from positions, hull rays and
// the cells' corners (hull cells: three corners and -1). A hull cell's
// triangle is turned to face away from its inner neighbour, and gets -1 or -2
// by the degree of its equation. False when a corner is not a probe.
bool BuildLightProbeCells(const dynamic_array<Vector3f>& positions, const dynamic_array<Vector3f>& hullRays,
                          dynamic_array<Tetrahedron>& cells);
