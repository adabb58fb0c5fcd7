#pragma once
// The compressed form of an animation clip's rotation curve: key times as
// hundredths of a second, key values as 32-bit quaternions, slopes at 6 bits.

#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Meshes/PackedBitVector.h"

#include <string>
#include <type_traits>

// A curve of a clip that animates one value of the object at path: rotation
// curves (QuaternionCurve) and position and scale curves (Vector3Curve).
template <class T>
struct PathCurveTpl
{
    EngineString path;
    AnimationCurveTpl<T> curve;
    uint32_t hash = 0;  // not stored

    static const char* GetTypeString()
    {
        return std::is_same_v<T, Quaternionf> ? "QuaternionCurve" : "Vector3Curve";
    }
    static constexpr bool MightContainPPtr() { return false; }
    // The curve's key count and wrap codes, and the path's length.
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(curve, "curve");
        transfer.Transfer(path, "path");
    }
};
typedef PathCurveTpl<Quaternionf> QuaternionCurve;
typedef PathCurveTpl<Vector3f> Vector3Curve;

class CompressedAnimationCurve
{
public:
    EngineString m_Path;
    IntPackedBitVector m_Times;
    QuatPackedBitVector m_Values;
    FloatPackedBitVector m_Slopes;
    int m_PreInfinity = 0;
    int m_PostInfinity = 0;

    // Negative key times shift the whole curve to start at 0.
    void CompressQuatCurve(const QuaternionCurve& source);
    // Stored data that does not hold every key it claims decodes as an empty
    // curve; slopes that do not fit the key count decode as zero.
    void DecompressQuatCurve(QuaternionCurve& destination) const;

    static const char* GetTypeString() { return "CompressedAnimationCurve"; }
    static constexpr bool MightContainPPtr() { return false; }
    // Path length, the three vectors' counts and sizes, and the two wrap codes.
    static constexpr size_t MinimumStreamedSize() { return 36; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Path, "m_Path");
        transfer.Transfer(m_Times, "m_Times");
        transfer.Transfer(m_Values, "m_Values");
        transfer.Transfer(m_Slopes, "m_Slopes");
        transfer.Transfer(m_PreInfinity, "m_PreInfinity");
        transfer.Transfer(m_PostInfinity, "m_PostInfinity");
    }
};
