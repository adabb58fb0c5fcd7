/*
 * Pins down the memory layout of the math value types. Sizes, copyability and a few member offsets
 * are checked while compiling, so a changed member breaks the build before any test runs. The
 * tests at the end cover what needs running code: byte order, default values and element order.
 */
#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Matrix3x4f.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"

// Serialized forms move these types as raw words and arrays of them in bulk, so
// their memory layout is part of the file format.
template <class T, std::size_t kSize>
constexpr bool PlainValue()
{
    // Trivial copying is what permits moving arrays as raw bytes, and standard layout is what
    // makes the offsetof checks below well defined.
    return sizeof(T) == kSize && std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T> &&
           std::is_trivially_destructible_v<T>;
}

static_assert(PlainValue<Vector2f, 8>());
static_assert(PlainValue<Vector3f, 12>());
static_assert(PlainValue<Vector4f, 16>());
static_assert(PlainValue<Quaternionf, 16>());
static_assert(PlainValue<ColorRGBAf, 16>());
static_assert(PlainValue<ColorRGBA32, 4>());
static_assert(PlainValue<Rectf, 16>());
static_assert(PlainValue<Matrix3x3f, 36>());
static_assert(PlainValue<Matrix3x4f, 48>());
static_assert(PlainValue<Matrix4x4f, 64>());
static_assert(PlainValue<AABB, 24>());
static_assert(PlainValue<MinMaxAABB, 24>());
static_assert(PlainValue<Plane, 16>());

// Size alone would not notice two members changing places, so the order is pinned as well.
static_assert(offsetof(Quaternionf, w) == 12);
static_assert(offsetof(Rectf, width) == 8 && offsetof(Rectf, height) == 12);
static_assert(offsetof(AABB, m_Extent) == 12);
static_assert(offsetof(Plane, distance) == 12);

TEST(MathLayout, ColorRGBA32WordHasRedInLowByte)
{
    const ColorRGBA32 c(0x11, 0x22, 0x33, 0x44);
    // Red is 0x11 and lands in the lowest byte, alpha 0x44 in the highest.
    EXPECT_EQ(c.GetUInt32(), 0x44332211u);
    ColorRGBA32 d;
    d.SetUInt32(0x44332211u);
    EXPECT_EQ(d, c);
}

TEST(MathLayout, DefaultsAreIdentitiesOrEmpty)
{
    EXPECT_TRUE(Matrix4x4f().IsIdentity(1e-30f));
    EXPECT_EQ(Quaternionf(), Quaternionf(0, 0, 0, 1));
    EXPECT_FALSE(MinMaxAABB().IsValid());
    const Matrix3x4f m;
    EXPECT_EQ(m.MultiplyPoint3(Vector3f(1, 2, 3)), Vector3f(1, 2, 3));
}

TEST(MathLayout, Matrix3x4fIsColumnMajorUpperRowsOf4x4)
{
    Matrix4x4f m4;
    // Sixteen different values make a swapped row and column or a wrong stride visible.
    for (int i = 0; i < 16; ++i)
        m4.m_Data[i] = static_cast<float>(i + 1);
    const Matrix3x4f m(m4);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_EQ(m.Get(r, c), m4.Get(r, c));
            // Columns are three floats apart: row 1, column 2 is at index 1 + 3 * 2 = 7.
            EXPECT_EQ(m.m_Data[r + 3 * c], m4.Get(r, c));
        }
    const Vector3f p(0.5f, -2.0f, 3.0f);
    // The bottom row of m4 is not 0, 0, 0, 1, so equality also shows that its MultiplyPoint3
    // ignores that row.
    EXPECT_EQ(m.MultiplyPoint3(p), m4.MultiplyPoint3(p));
    EXPECT_EQ(m.MultiplyVector3(p), m4.MultiplyVector3(p));
}
