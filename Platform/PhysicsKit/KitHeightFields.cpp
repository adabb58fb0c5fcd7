// Height fields: the library's height field terrain over 16-bit samples,
// wrapped so that it stands in the shape's frame from its first sample (the
// library centres it) and so that triangles carrying the hole material are
// not there (the library has no holes).

#include "Platform/PhysicsKit/KitInternal.h"
#include "Platform/PhysicsKit/NxHeightField.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Holds terrain samples in blocks of data that a height field shares, by shared pointer, with
// every collision geometry built from it. Creating, loading and modifying follow one path: fill a
// new block with samples, derive the library's heights and their range from them, then swap the
// pointer, so a geometry's samples do not change under it. Collision and ray queries both reach
// the library's terrain through the geometry, which shifts coordinates into the library's centred
// frame and passes the triangles back through a filter. The ray query then maps the nearest
// triangle back to its cell, face number and material.
struct NxKitHeightFieldData
{
    NxU32 rows = 0;
    NxU32 columns = 0;
    // Column after column, as the library reads them (rows along its x).
    std::vector<int16_t> heights;
    // Row after row, two per sample.
    std::vector<NxHeightFieldSample> samples;
    // Range of the raw samples, before any height scale; each geometry multiplies it by its own
    // scale.
    int16_t lowest = 0;
    int16_t highest = 0;
};

namespace
{
// Limits an index to the last of count entries: index 9 of 5 gives 4. The count must be at least
// 1, since 0 - 1 wraps around and would let every value through.
NxU32 Clamp(NxU32 value, NxU32 count)
{
    return std::min(value, count - 1);
}

class KitHeightFieldGeometry : public btConcaveShape
{
public:
    // The terrain reads the heights in place, so the shared data has to outlive it and its heights
    // must not be reallocated. Scales are fixed here for the life of the geometry.
    KitHeightFieldGeometry(std::shared_ptr<NxKitHeightFieldData> data, const NxHeightFieldShapeDesc& desc)
        : m_Data(std::move(data)), m_HeightScale(desc.heightScale), m_RowScale(desc.rowScale),
          m_ColumnScale(desc.columnScale), m_HighBits(desc.materialIndexHighBits), m_Hole(desc.holeMaterial)
    {
        // A concave kind the library treats generically (its custom concave
        // kind stands for signed distance fields, and its terrain kind is cast
        // to its own class).
        m_shapeType = FAST_CONCAVE_MESH_PROXYTYPE;
        const btScalar low = m_Data->lowest * m_HeightScale;
        // A flat field still gets a box of some height.
        const btScalar high = std::max(m_Data->highest * m_HeightScale, low + 0.001f);
        m_Terrain = std::make_unique<btHeightfieldTerrainShape>(
            static_cast<int>(m_Data->rows), static_cast<int>(m_Data->columns), m_Data->heights.data(), m_HeightScale,
            low, high, 1, false);
        // The height scale is already given to the terrain above, so the up axis stays at 1;
        // scaling it here too would apply it twice.
        m_Terrain->setLocalScaling(btVector3(m_RowScale, 1, m_ColumnScale));
        // The distance from the library's centred origin to the first sample. With 5 rows at scale
        // 2 the library spans x from -4 to 4, and adding 4 gives 0 to 8; heights from -1 to 3 are
        // centred on 1, which is the y part.
        m_Offset = btVector3(0.5f * (m_Data->rows - 1) * m_RowScale, 0.5f * (low + high),
                             0.5f * (m_Data->columns - 1) * m_ColumnScale);
        m_Low = btVector3(0, low, 0);
        m_High = btVector3((m_Data->rows - 1) * m_RowScale, high, (m_Data->columns - 1) * m_ColumnScale);
    }

    void getAabb(const btTransform& t, btVector3& aabbMin, btVector3& aabbMax) const override
    {
        // Margin 0: the box is that of the samples alone, turned by the transform.
        btTransformAabb(m_Low, m_High, 0, t, aabbMin, aabbMax);
    }
    void processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                             const btVector3& aabbMax) const override
    {
        // The filter lives on the stack for this one call and only refers to the caller's
        // callback. The query box moves the opposite way to the triangles: offset subtracted going
        // in, added coming out.
        Filter filter(*this, *callback);
        m_Terrain->processAllTriangles(&filter, aabbMin - m_Offset, aabbMax - m_Offset);
    }
    // Zero inertia means the geometry gives a body no resistance to turning of its own, which
    // suits terrain that stands still.
    void calculateLocalInertia(btScalar, btVector3& inertia) const override { inertia.setZero(); }
    // Ignored on purpose: row, column and height scales come from the description, and the box and
    // offset were worked out from them. The getter accordingly reports a unit scale.
    void setLocalScaling(const btVector3&) override {}
    const btVector3& getLocalScaling() const override
    {
        static const btVector3 unit(1, 1, 1);
        return unit;
    }
    const char* getName() const override { return "KitHeightField"; }

    // Every triangle the segment may cross, in the shape's frame, holes left out.
    void triangleOnSegment(btTriangleCallback& callback, const btVector3& from, const btVector3& to) const
    {
        Filter filter(*this, callback);
        m_Terrain->performRaycast(&filter, from - m_Offset, to - m_Offset);
    }

    // The cell under a triangle (its corners in the shape's frame) and which of the two it is.
    void cellOf(const btVector3* corners, NxU32& row, NxU32& column, NxU32& triangle) const
    {
        // The centre lies strictly inside the triangle, while corners sit on grid lines shared by
        // several cells, so rounding down the centre gives one clear cell. At row scale 2, a
        // centre at x 5.3 gives r = 2.65 and row 2.
        const btVector3 centre = (corners[0] + corners[1] + corners[2]) / 3;
        const btScalar r = centre.x() / m_RowScale, c = centre.z() / m_ColumnScale;
        // There is one cell fewer than samples in each direction, hence the count of rows - 1: 5
        // rows have cells 0 to 3. Negative values are raised to 0 before the cast, because
        // converting a negative float to unsigned is undefined.
        row = Clamp(static_cast<NxU32>(std::max(0.0f, std::floor(r))), m_Data->rows - 1);
        column = Clamp(static_cast<NxU32>(std::max(0.0f, std::floor(c))), m_Data->columns - 1);
        // The two triangles lie on either side of the cell's diagonal from its first sample.
        triangle = (r - row) >= (c - column) ? 0 : 1;
    }
    NxMaterialIndex materialOf(NxU32 row, NxU32 column, NxU32 triangle) const
    {
        // Samples run row after row, unlike the heights. The 32-bit product cannot overflow, as a
        // valid description has at most 0x7FFFFFFF samples.
        const NxHeightFieldSample& sample = m_Data->samples[row * m_Data->columns + column];
        return triangle == 0 ? sample.materialIndex0 : sample.materialIndex1;
    }
    NxMaterialIndex highBits() const { return m_HighBits; }
    NxReal heightScale() const { return m_HeightScale; }
    NxReal rowScale() const { return m_RowScale; }
    NxReal columnScale() const { return m_ColumnScale; }
    NxMaterialIndex hole() const { return m_Hole; }
    NxU32 columns() const { return m_Data->columns; }

private:
    // Moves the library's triangles into the shape's frame and drops the holes.
    class Filter : public btTriangleCallback
    {
    public:
        Filter(const KitHeightFieldGeometry& field, btTriangleCallback& next) : m_Field(field), m_Next(next) {}
        void processTriangle(btVector3* corners, int part, int index) override
        {
            // Moved into a local copy, leaving the library's corners untouched. The copy dies when
            // this call returns, so a receiver that wants the corners later must copy them.
            btVector3 moved[3] = {corners[0] + m_Field.m_Offset, corners[1] + m_Field.m_Offset,
                                  corners[2] + m_Field.m_Offset};
            // Hole material 0 means the field has no holes, which also spares the cell lookup for
            // each triangle.
            if (m_Field.m_Hole != 0)
            {
                NxU32 row, column, triangle;
                m_Field.cellOf(moved, row, column, triangle);
                // Compared with the sample's own index, without the high bits that the ray query
                // adds to its result.
                if (m_Field.materialOf(row, column, triangle) == m_Field.m_Hole)
                    return;
            }
            m_Next.processTriangle(moved, part, index);
        }

    private:
        const KitHeightFieldGeometry& m_Field;
        btTriangleCallback& m_Next;
    };

    // Declared before the terrain so that it is destroyed after it: the terrain points into these
    // heights.
    std::shared_ptr<NxKitHeightFieldData> m_Data;
    std::unique_ptr<btHeightfieldTerrainShape> m_Terrain;
    NxReal m_HeightScale, m_RowScale, m_ColumnScale;
    NxMaterialIndex m_HighBits, m_Hole;
    btVector3 m_Offset, m_Low, m_High;
};

const KitHeightFieldGeometry& GeometryOf(const NxShape& shape)
{
    // An unchecked cast: only call this for a shape whose collision shape was made by
    // NxKitCreateHeightFieldGeometry.
    return *static_cast<const KitHeightFieldGeometry*>(shape.collisionShape());
}

bool FiniteReal(NxReal value)
{
    return NxIsFinite(value);
}
} // namespace

bool NxHeightFieldDesc::isValid() const
{
    // Two rows and two columns make the smallest field with a cell; with one row the cell clamp
    // would work on a count of 0.
    return nbRows >= 2 && nbColumns >= 2 && format == NX_HF_S16_TM && samples && sampleStride >= 4 &&
           FiniteReal(verticalExtent) && FiniteReal(thickness) && FiniteReal(convexEdgeThreshold) &&
           // The grid's sample count must fit the library's int indices.
           static_cast<uint64_t>(nbRows) * nbColumns <= 0x7FFFFFFFu;
}

NxU32 NxHeightField::getNbRows() const
{
    return m_Data->rows;
}

NxU32 NxHeightField::getNbColumns() const
{
    return m_Data->columns;
}

NxReal NxHeightField::getHeight(NxU32 row, NxU32 column) const
{
    // Indices past the edge read the edge sample. The result is the raw sample value, not
    // multiplied by any shape's height scale.
    return m_Data->samples[Clamp(row, m_Data->rows) * m_Data->columns + Clamp(column, m_Data->columns)].height;
}

NxMaterialIndex NxHeightField::getTriangleMaterial(NxU32 row, NxU32 column, NxU32 triangle) const
{
    const NxHeightFieldSample& sample =
        m_Data->samples[Clamp(row, m_Data->rows) * m_Data->columns + Clamp(column, m_Data->columns)];
    return triangle == 0 ? sample.materialIndex0 : sample.materialIndex1;
}

namespace
{
std::shared_ptr<NxKitHeightFieldData> MakeHeightFieldData(const NxHeightFieldDesc& desc)
{
    auto data = std::make_shared<NxKitHeightFieldData>();
    data->rows = desc.nbRows;
    data->columns = desc.nbColumns;
    data->samples.resize(static_cast<size_t>(desc.nbRows) * desc.nbColumns);
    const auto* bytes = static_cast<const uint8_t*>(desc.samples);
    // Copied one by one because the caller's stride may be wider than a sample; ours end up
    // packed.
    for (size_t index = 0; index < data->samples.size(); ++index)
        std::memcpy(&data->samples[index], bytes + index * desc.sampleStride, sizeof(NxHeightFieldSample));
    return data;
}

// The library's column-major copy and the height range, from the samples.
void FinishHeightFieldData(NxKitHeightFieldData& data)
{
    data.heights.resize(data.samples.size());
    // In blocks, so that the column-major writes of a large terrain stay in
    // the cache: a field of 4097 x 4097 samples is rebuilt whenever a script
    // resizes the terrain.
    constexpr NxU32 kBlock = 64;
    // Starts from a real sample, not from 0, so a field lying wholly between 500 and 900 gets that
    // range and not 0 to 900.
    int16_t lowest = data.samples.empty() ? 0 : data.samples[0].height;
    int16_t highest = lowest;
    for (NxU32 row0 = 0; row0 < data.rows; row0 += kBlock)
        for (NxU32 column0 = 0; column0 < data.columns; column0 += kBlock)
        {
            const NxU32 rowEnd = std::min(data.rows, row0 + kBlock);
            const NxU32 columnEnd = std::min(data.columns, column0 + kBlock);
            for (NxU32 column = column0; column < columnEnd; ++column)
            {
                // Each column is a run of rows entries. In a field of 5 rows and 4 columns, the
                // sample at row 2, column 1 is read from index 2 * 4 + 1 = 9 and written to 1 * 5
                // + 2 = 7.
                int16_t* out = data.heights.data() + static_cast<size_t>(column) * data.rows;
                for (NxU32 row = row0; row < rowEnd; ++row)
                {
                    const int16_t height = data.samples[static_cast<size_t>(row) * data.columns + column].height;
                    out[row] = height;
                    lowest = std::min(lowest, height);
                    highest = std::max(highest, height);
                }
            }
        }
    data.lowest = lowest;
    data.highest = highest;
}
} // namespace

bool NxHeightField::loadFromDesc(const NxHeightFieldDesc& desc)
{
    // A refused description leaves the present samples as they were. After a successful load,
    // geometries made earlier go on using the old data, which lives until the last of them is
    // gone.
    if (!desc.isValid())
        return false;
    auto data = MakeHeightFieldData(desc);
    FinishHeightFieldData(*data);
    m_Data = std::move(data);
    return true;
}

bool NxHeightField::modifySamples(NxI32 startRow, NxI32 startColumn, const NxHeightFieldDesc& desc)
{
    if (desc.format != NX_HF_S16_TM || !desc.samples || desc.sampleStride < 4)
        return false;
    // A copy: the shapes made before hold the old samples.
    auto data = std::make_shared<NxKitHeightFieldData>(*m_Data);
    const auto* bytes = static_cast<const uint8_t*>(desc.samples);
    for (NxU32 r = 0; r < desc.nbRows; ++r)
        for (NxU32 c = 0; c < desc.nbColumns; ++c)
        {
            // Signed 64-bit sums let a patch hang over any edge without wrapping; the part outside
            // is skipped. With startRow -1, the patch's row 0 is dropped and its row 1 lands on
            // the field's row 0.
            const int64_t row = int64_t(startRow) + r;
            const int64_t column = int64_t(startColumn) + c;
            if (row < 0 || column < 0 || row >= int64_t(data->rows) || column >= int64_t(data->columns))
                continue;
            std::memcpy(&data->samples[size_t(row) * data->columns + size_t(column)],
                        bytes + (size_t(r) * desc.nbColumns + c) * desc.sampleStride, sizeof(NxHeightFieldSample));
        }
    // Runs over the whole field even for a small patch, since overwriting the old highest or
    // lowest sample can narrow the range.
    FinishHeightFieldData(*data);
    m_Data = std::move(data);
    return true;
}

NxHeightField* NxPhysicsSDK::createHeightField(const NxHeightFieldDesc& desc)
{
    if (!desc.isValid())
    {
        NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::createHeightField: desc.isValid() fails");
        return nullptr;
    }
    auto data = MakeHeightFieldData(desc);
    FinishHeightFieldData(*data);
    auto* field = new NxHeightField();
    field->m_Data = std::move(data);
    // The SDK's list owns the field from here until it is released or the whole list is deleted.
    m_HeightFields.push_back(field);
    return field;
}

void NxPhysicsSDK::releaseHeightField(NxHeightField& heightField)
{
    // A field not in this SDK's list is left alone, so nothing is deleted that the list does not
    // own. Geometries share the sample data, not the field object, and so keep their terrain after
    // the release.
    auto found = std::find(m_HeightFields.begin(), m_HeightFields.end(), &heightField);
    if (found == m_HeightFields.end())
        return;
    m_HeightFields.erase(found);
    delete &heightField;
}

void NxKitDeleteHeightFields(std::vector<NxHeightField*>& heightFields)
{
    for (NxHeightField* field : heightFields)
        delete field;
    heightFields.clear();
}

btCollisionShape* NxKitCreateHeightFieldGeometry(const NxShapeDesc& desc)
{
    const auto& field = static_cast<const NxHeightFieldShapeDesc&>(desc);
    // The description must really be a height field's, with a loaded field; neither is checked
    // here. The caller owns the new geometry.
    return new KitHeightFieldGeometry(field.heightField->data(), field);
}

NxReal NxHeightFieldShape::getHeightScale() const
{
    return GeometryOf(*this).heightScale();
}

NxReal NxHeightFieldShape::getRowScale() const
{
    return GeometryOf(*this).rowScale();
}

NxReal NxHeightFieldShape::getColumnScale() const
{
    return GeometryOf(*this).columnScale();
}

NxMaterialIndex NxHeightFieldShape::getHoleMaterial() const
{
    return GeometryOf(*this).hole();
}

NxMaterialIndex NxHeightFieldShape::getMaterialIndexHighBits() const
{
    return GeometryOf(*this).highBits();
}

bool NxKitRaycastHeightField(const NxShape& shape, const NxVec3& origin, const NxVec3& direction,
                             NxReal maxDistance, NxReal& distance, NxVec3& normal, NxU32& face, NxReal& u, NxReal& v,
                             NxMaterialIndex& material)
{
    const KitHeightFieldGeometry& field = GeometryOf(shape);
    struct Nearest : btTriangleCallback
    {
        btVector3 o, d;
        btScalar best;
        bool found = false;
        btVector3 corners[3];
        btScalar u = 0, v = 0;
        void processTriangle(btVector3* triangle, int, int) override
        {
            // Either side, as for meshes.
            const btVector3 e1 = triangle[1] - triangle[0], e2 = triangle[2] - triangle[0];
            // Solves for the hit as a distance t along the ray and weights a and b of the second
            // and third corners; the first corner's weight is 1 - a - b. Dividing by the signed
            // determinant is what lets both faces count.
            const btVector3 p = d.cross(e2);
            const btScalar det = e1.dot(p);
            // The ray runs nearly parallel to the triangle, or the triangle has almost no area;
            // dividing would give useless values.
            if (std::fabs(det) < 1e-12f)
                return;
            const btVector3 s = o - triangle[0];
            const btScalar a = s.dot(p) / det;
            if (a < 0 || a > 1)
                return;
            const btVector3 q = s.cross(e1);
            const btScalar b = d.dot(q) / det;
            if (b < 0 || a + b > 1)
                return;
            const btScalar t = e2.dot(q) / det;
            // Triangles need not arrive nearest first, so each accepted hit lowers the limit for
            // the next.
            if (t < 0 || t > best)
                return;
            best = t;
            found = true;
            u = a;
            v = b;
            corners[0] = triangle[0];
            corners[1] = triangle[1];
            corners[2] = triangle[2];
        }
    } nearest;
    nearest.o = ToBt(origin);
    nearest.d = ToBt(direction);
    nearest.best = maxDistance;
    // The library walks the grid cells under the segment; a very long ray is cut at the field's reach.
    btVector3 low, high;
    field.getAabb(btTransform::getIdentity(), low, high);
    // The box's full diagonal plus the distance from the origin to its centre exceeds the distance
    // to any point of the box, so the cut loses no hit. A box with diagonal 140 and an origin 50
    // from its centre gives 190, however large maxDistance is.
    const btScalar reach = (high - low).length() + (nearest.o - 0.5f * (low + high)).length();
    const btScalar length = std::min<btScalar>(maxDistance, reach);
    field.triangleOnSegment(nearest, nearest.o, nearest.o + nearest.d * length);
    if (!nearest.found)
        return false;
    distance = nearest.best;
    btVector3 n = (nearest.corners[1] - nearest.corners[0]).cross(nearest.corners[2] - nearest.corners[0]);
    // Turned to face the ray's origin, whichever side was hit.
    if (n.dot(nearest.d) > 0)
        n = -n;
    normal = ToNx(n.normalized());
    NxU32 row, column, triangle;
    field.cellOf(nearest.corners, row, column, triangle);
    // Two faces per cell and columns - 1 cells per row: with 5 columns, the cell at row 2, column
    // 1 has faces 2 * (2 * 4 + 1) = 18 and 19.
    face = 2 * (row * (field.columns() - 1) + column) + triangle;
    u = nearest.u;
    v = nearest.v;
    material = static_cast<NxMaterialIndex>(field.highBits() | field.materialOf(row, column, triangle));
    return true;
}
