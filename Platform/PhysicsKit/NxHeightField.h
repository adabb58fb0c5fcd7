#pragma once
// Height fields: a grid of 16-bit heights, each sample with the materials of
// the two triangles of the cell it starts, shared by the shapes of many
// actors. A shape places the grid: sample (row, column) stands at
// (row x rowScale, height x heightScale, column x columnScale) in the shape's
// frame. Triangles whose material is the shape's hole material are not there.
//
//   NxHeightFieldDesc desc;
//   desc.nbRows = 65;  desc.nbColumns = 65;
//   desc.samples = samples;  desc.sampleStride = sizeof(NxHeightFieldSample);
//   NxHeightField* field = sdk->createHeightField(desc);
//   NxHeightFieldShapeDesc shape;
//   shape.heightField = field;
//   shape.heightScale = 600.0f / 32766;  shape.rowScale = 2;  shape.columnScale = 2;
//   shape.holeMaterial = 1;

#include "Platform/PhysicsKit/NxShape.h"

#include <cstdint>
#include <memory>

enum NxHeightFieldFormat
{
    NX_HF_S16_TM = 1,  // NxHeightFieldSample
};

// Four bytes: the height, then the two triangles' materials (low seven bits
// each) with the tessellation flag between them.
struct NxHeightFieldSample
{
    int16_t height;
    uint8_t materialIndex0 : 7;
    uint8_t tessFlag : 1;
    uint8_t materialIndex1 : 7;
    uint8_t unused : 1;
};
static_assert(sizeof(NxHeightFieldSample) == 4, "a height field sample is four bytes");

class NxHeightFieldDesc
{
public:
    NxU32 nbRows = 0;
    NxU32 nbColumns = 0;
    NxHeightFieldFormat format = NX_HF_S16_TM;
    NxU32 sampleStride = 0;  // bytes from one sample to the next, at least 4
    const void* samples = nullptr;  // row after row
    NxReal verticalExtent = 0;
    NxReal thickness = 0;
    NxReal convexEdgeThreshold = 0;
    NxU32 flags = 0;
    // At least 2 x 2 samples, the known format, samples given with a stride that holds them.
    bool isValid() const;
};

struct NxKitHeightFieldData;

class NxHeightField
{
public:
    NxU32 getNbRows() const;
    NxU32 getNbColumns() const;
    // The sample's height and its two materials; row and column are clamped into the grid.
    NxReal getHeight(NxU32 row, NxU32 column) const;
    NxMaterialIndex getTriangleMaterial(NxU32 row, NxU32 column, NxU32 triangle) const;
    // Takes new samples (and so a new size) from the description; false, with
    // the field unchanged, when it is not valid. Shapes made before keep the
    // samples they were made with until they are made again.
    bool loadFromDesc(const NxHeightFieldDesc& desc);
    // Replaces the block of desc.nbRows x desc.nbColumns samples from
    // (startRow, startColumn), row after row; the parts of the block outside
    // the grid are left out. Shapes made before keep their samples.
    bool modifySamples(NxI32 startRow, NxI32 startColumn, const NxHeightFieldDesc& desc);

    // ---- Inside the kit: the samples, kept by the shapes that use them.
    const std::shared_ptr<NxKitHeightFieldData>& data() const { return m_Data; }

    // Only the SDK makes and deletes height fields.
    ~NxHeightField() = default;

private:
    friend class NxPhysicsSDK;
    NxHeightField() = default;
    std::shared_ptr<NxKitHeightFieldData> m_Data;
};

class NxHeightFieldShapeDesc : public NxShapeDesc
{
public:
    NxHeightFieldShapeDesc() : NxShapeDesc(NX_SHAPE_HEIGHTFIELD) {}
    NxHeightField* heightField = nullptr;
    NxReal heightScale = 1;
    NxReal rowScale = 1;
    NxReal columnScale = 1;
    NxMaterialIndex materialIndexHighBits = 0;  // joined to each sample's seven bits
    NxMaterialIndex holeMaterial = 0;           // 0: no holes
    NxU32 meshFlags = 0;
    // A height field and positive, finite scales.
    bool isValid() const override;
};

class NxHeightFieldShape : public NxShape
{
public:
    NxReal getHeightScale() const;
    NxReal getRowScale() const;
    NxReal getColumnScale() const;
    NxMaterialIndex getHoleMaterial() const;
    NxMaterialIndex getMaterialIndexHighBits() const;

private:
    friend class NxActor;
    using NxShape::NxShape;
};
