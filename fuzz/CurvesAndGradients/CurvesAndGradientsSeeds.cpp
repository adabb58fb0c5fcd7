// Seeds: curves of each type and gradients written by the engine's own
// writer, in both byte orders, each behind the selector byte the target reads.

#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Animation/Gradient.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Particles/Curves/MinMaxCurve.h"
#include "Runtime/Particles/Curves/MinMaxGradient.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

namespace
{
// Saves sample curves, gradients and particle properties as fuzzer inputs, each in three variants.
// main builds the objects, WriteBoth picks the selector and byte order of each variant, and Write
// puts the selector byte in front of what the engine's writer produced. The writer is finished
// before its buffer is copied out. The low two bits of the selector choose the type, the next two
// the reader, and 16 marks a particle property.
template <bool kSwap, class T>
std::vector<uint8_t> Write(T& value, uint8_t selector)
{
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<kSwap> write(0);
    write.GetCache().Open(&memory);
    write.Transfer(value, "Base");
    write.GetCache().FinishWriting();
    std::vector<uint8_t> out(1, selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Adds the reader bits to kind, so the gradient's 3 becomes 3, 7 and 11. The type-tree variant
// holds native bytes and differs from the native one only in its selector. A failed write skips
// the variants after it.
template <class T>
bool WriteBoth(const std::string& folder, const std::string& name, T& value, int kind)
{
    return WriteSeed(folder, name + "-native", Write<false>(value, static_cast<uint8_t>(kind))) &&
           WriteSeed(folder, name + "-swapped", Write<true>(value, static_cast<uint8_t>(kind | 4))) &&
           WriteSeed(folder, name + "-typetree", Write<false>(value, static_cast<uint8_t>(kind | 8)));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartEngineRuntime();
    const std::string folder = argv[1];

    AnimationCurve curve;
    curve.AddKey(Keyframe(0.0f, 1.0f, 0.0f, 0.5f));
    curve.AddKey(Keyframe(0.5f, -2.0f));
    // The infinite outgoing slope puts a non-finite number into the stored data.
    curve.AddKey(Keyframe(2.0f, 3.0f, -1.0f, kInfinity));
    curve.SetPreInfinityInternal(kInternalWrapPingPong);
    curve.SetPostInfinityInternal(kInternalWrapRepeat);

    AnimationCurveVec3 curve3;
    curve3.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(0, 1, 2)));
    curve3.AddKey(KeyframeTpl<Vector3f>(1.0f, Vector3f(3, 4, 5)));

    AnimationCurveQuat curveQ;
    curveQ.AddKey(KeyframeTpl<Quaternionf>(0.0f, Quaternionf(0, 0, 0, 1)));
    // A quarter turn about the y axis, since 0.7071 is both the sine and the cosine of 45 degrees,
    // half the angle.
    curveQ.AddKey(KeyframeTpl<Quaternionf>(1.0f, Quaternionf(0, 0.7071f, 0, 0.7071f)));

    Gradient gradient;
    // Colour and alpha keys share only the times 0 and 1, so merging them by time gives five: 0,
    // 0.25, 0.5, 0.75 and 1.
    const Gradient::ColorKey colors[] = {{ColorRGBAf(1, 0, 0, 1), 0.0f}, {ColorRGBAf(0, 1, 0, 1), 0.25f},
                                         {ColorRGBAf(0, 0, 1, 1), 1.0f}};
    const Gradient::AlphaKey alphas[] = {{0.2f, 0.0f}, {1.0f, 0.5f}, {0.4f, 0.75f}, {0.0f, 1.0f}};
    gradient.SetKeys(colors, 3, alphas, 4);

    // Particle properties: a three-key curve between two curves, and random gradients.
    MinMaxCurve minMax;
    minMax.SetState(MinMaxCurveState::RandomBetweenTwoCurves);
    minMax.SetScalar(2.5f);
    minMax.GetMaxCurve().AddKey(Keyframe(0.4f, 3.0f));
    minMax.GetMinCurve().AddKey(Keyframe(0.2f, -1.0f, 2.0f, 2.0f));
    MinMaxCurve late;
    late.SetState(MinMaxCurveState::Curve);
    // This curve has a key at time 2, beyond the 0 to 1 over which particle curves are evaluated.
    late.GetMaxCurve() = curve;
    MinMaxGradient minMaxGradient;
    minMaxGradient.SetState(MinMaxGradientState::RandomBetweenTwoGradients);
    minMaxGradient.maxGradient = gradient;
    minMaxGradient.minColor = ColorRGBA32(10, 20, 30, 40);

    bool ok = WriteBoth(folder, "minmaxcurve", minMax, 16);
    // Using &= rather than && means a failure in one object does not keep the later ones from
    // being written.
    ok &= WriteBoth(folder, "minmaxcurve-keys", late, 16);
    ok &= WriteBoth(folder, "minmaxgradient", minMaxGradient, 16 | 3);
    ok &= WriteBoth(folder, "curve", curve, 0);
    ok &= WriteBoth(folder, "curve3", curve3, 1);
    ok &= WriteBoth(folder, "curveq", curveQ, 2);
    ok &= WriteBoth(folder, "gradient", gradient, 3);
    return ok ? 0 : 1;
}
