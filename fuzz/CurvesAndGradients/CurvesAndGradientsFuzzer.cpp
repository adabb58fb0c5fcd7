// Curves and gradients as objects store them. The first byte picks the type
// (float, Vector3f or Quaternionf curve, gradient) and the reader (native or
// swapped byte order, or the type-tree checked reader with the code's own
// tree); the rest is the stored data. What was read is then evaluated across
// and beyond its range, cached and uncached, and a gradient's precomputed
// form is built and evaluated too. With bit 4 of the selector set the data is
// a particle property instead: a MinMaxCurve (types 0 and 1) or a
// MinMaxGradient (2 and 3), evaluated in every way the modules use it.

#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Animation/Gradient.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/Particles/Curves/MinMaxCurve.h"
#include "Runtime/Particles/Curves/MinMaxGradient.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cmath>
#include <cstring>

namespace
{
template <class T>
void Read(T& value, int reader, const uint8_t* data, size_t size, const char* typeName)
{
    MemoryCacheReader memory(data, size, 256, "FuzzStream");
    if (reader == 0)
    {
        StreamedBinaryRead<false> read(0);
        read.GetCache().Open(&memory, 0, size);
        read.Transfer(value, "Base");
        read.GetCache().Finish();
    }
    else if (reader == 1)
    {
        StreamedBinaryRead<true> read(0);
        read.GetCache().Open(&memory, 0, size);
        read.Transfer(value, "Base");
        read.GetCache().Finish();
    }
    else
    {
        T model;
        TypeTree tree;
        ProxyTransfer proxy(tree, 0, &model, static_cast<int>(sizeof(T)));
        proxy.TransferWithTypeString(model, "Base", typeName);
        SafeBinaryRead read;
        read.Start(tree, 0, size, 0).Open(&memory, 0, size);
        read.TransferWithTypeString(value, "Base", typeName);
        read.GetCache().Finish();
    }
}

// Times across the range, beyond it, at its ends, and a few that break arithmetic.
template <class Evaluate>
void EvaluateAcross(float start, float end, Evaluate evaluate)
{
    const float span = end - start;
    for (int i = -3; i <= 13; ++i)
        evaluate(start + span * (i / 10.0f));
    for (float t : {start, end, std::nextafter(end, INFINITY), -1e30f, 1e30f, INFINITY, -INFINITY, NAN, 0.0f})
        evaluate(t);
}

template <class Curve>
void UseCurve(int reader, const uint8_t* data, size_t size)
{
    Curve curve;
    Read(curve, reader, data, size, "AnimationCurve");
    const std::pair<float, float> range = curve.GetRange();
    EvaluateAcross(range.first, range.second, [&](float t) {
        curve.Evaluate(t);
        curve.EvaluateClamp(t);
    });
    // Runs of nearby times go through the caches.
    for (int i = 0; i < 16; ++i)
        curve.Evaluate(range.first + (range.second - range.first) * (i / 15.0f));
}

void UseGradient(int reader, const uint8_t* data, size_t size)
{
    Gradient gradient;
    Read(gradient, reader, data, size, "GradientNEW");
    MergedKeyGradient optimized;
    optimized.Init(gradient);
    EvaluateAcross(0.0f, 1.0f, [&](float t) {
        gradient.Evaluate(t);
        optimized.Evaluate(t);
    });
}

void UseMinMaxCurve(int reader, const uint8_t* data, size_t size)
{
    MinMaxCurve curve;
    Read(curve, reader, data, size, "MinMaxCurve");
    for (float r : {0.0f, 0.37f, 1.0f})
    {
        EvaluateAcross(0.0f, 1.0f, [&](float t) {
            curve.Evaluate(t, r);
            curve.EvaluateSlow(t, r);
        });
    }
    curve.GetValueRange();
    curve.GetIntegratedRange();
    curve.GetDoubleIntegratedRange();
    // The procedural forms, as a procedural system would use them.
    if (curve.SupportsProcedural())
    {
        PolynomialCurve once;
        once.Build(curve.GetMaxCurve(), curve.GetScalar());
        PolynomialCurve twice = once;
        once.Integrate();
        twice.DoubleIntegrate();
        EvaluateAcross(0.0f, 1.0f, [&](float t) {
            once.EvaluateIntegrated(t);
            twice.EvaluateDoubleIntegrated(t);
        });
    }
    TwoSegmentPolyCurve form = curve.GetPolyCurve(0);
    form.DoubleIntegrate();
    EvaluateAcross(0.0f, 1.0f, [&](float t) { form.EvaluateDoubleIntegrated(t); });
}

void UseMinMaxGradient(int reader, const uint8_t* data, size_t size)
{
    MinMaxGradient gradient;
    Read(gradient, reader, data, size, "MinMaxGradient");
    const MergedKeyMinMaxGradient merged = gradient.BuildMergedKeyForms();
    for (uint8_t r : {0, 77, 255})
    {
        EvaluateAcross(0.0f, 1.0f, [&](float t) {
            MultiplyColor32(gradient.Evaluate(t, r), gradient.Evaluate(merged, t, r));
        });
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    const int kind = data[0] & 3;
    const int reader = ((data[0] >> 2) & 3) % 3;
    const bool particle = (data[0] & 16) != 0;
    ++data;
    --size;
    if (particle)
    {
        if (kind < 2)
            UseMinMaxCurve(reader, data, size);
        else
            UseMinMaxGradient(reader, data, size);
        return 0;
    }
    switch (kind)
    {
    case 0: UseCurve<AnimationCurve>(reader, data, size); break;
    case 1: UseCurve<AnimationCurveVec3>(reader, data, size); break;
    case 2: UseCurve<AnimationCurveQuat>(reader, data, size); break;
    default: UseGradient(reader, data, size); break;
    }
    return 0;
}
