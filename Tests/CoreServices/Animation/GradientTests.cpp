/*
 * Checks colour gradients, whose colour and alpha keys are separate lists with 16-bit times,
 * blended by integer weights into 8-bit channels. The setters bring their input into order first:
 * too many keys are cut, colour keys are sorted and a lone or missing colour key becomes a
 * constant pair. MergedKeyGradient is filled from a gradient by Init, which joins both lists into
 * one list of times. Its results may differ from the gradient's by one unit per channel.
 */
#include "Runtime/CoreServices/Animation/Gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
// Sets only the colour keys, so the alpha keys stay at their opaque default.
Gradient BlackToWhite()
{
    Gradient gradient;
    const Gradient::ColorKey colors[] = {{ColorRGBAf(0, 0, 0, 1), 0.0f}, {ColorRGBAf(1, 1, 1, 1), 1.0f}};
    gradient.SetColorKeys(colors, 2);
    return gradient;
}
} // namespace

TEST(Gradient, TheDefaultIsOpaqueWhiteEverywhere)
{
    Gradient gradient;
    for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f, std::nanf("")})
        EXPECT_EQ(gradient.Evaluate(t), ColorRGBA32(255, 255, 255, 255)) << t;
    EXPECT_EQ(gradient.GetNumColorKeys(), 2);
    // Times from 0 to 1 are stored as 0 to 65535, so the last default key sits at the very end.
    EXPECT_EQ(gradient.GetColorTime(1), 65535);
    // The default uses slots 0 and 1; a slot behind them reads as zero in every channel.
    EXPECT_EQ(gradient.GetKey(2), ColorRGBA32(0, 0, 0, 0));
}

TEST(Gradient, BlendsColourAndAlphaKeysApartWithIntegerWeights)
{
    Gradient gradient = BlackToWhite();
    // Weight 128 of 256: half of 255, rounded down; alpha comes from the alpha keys alone.
    EXPECT_EQ(gradient.Evaluate(0.5f), ColorRGBA32(127, 127, 127, 255));
    EXPECT_EQ(gradient.Evaluate(0.0f), ColorRGBA32(0, 0, 0, 255));
    EXPECT_EQ(gradient.Evaluate(1.0f), ColorRGBA32(255, 255, 255, 255));

    // Falling channels (white to black, opaque to clear) land on the right bytes too.
    const Gradient::ColorKey colors[] = {{ColorRGBAf(1, 0.5f, 0, 1), 0.0f}, {ColorRGBAf(0, 0.5f, 1, 1), 1.0f}};
    const Gradient::AlphaKey alphas[] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    gradient.SetKeys(colors, 2, alphas, 2);
    // The weight is 64 of 256. Red and alpha fall to 191.25 and blue rises to 63.75, all rounded
    // down. Green is the same at both keys and stays at 128.
    EXPECT_EQ(gradient.Evaluate(0.25f), ColorRGBA32(191, 128, 63, 191));
    EXPECT_EQ(gradient.Evaluate(1.0f), ColorRGBA32(0, 128, 255, 0));
}

TEST(Gradient, SettersLimitSortAndCompleteTheKeys)
{
    Gradient gradient;
    Gradient::ColorKey many[10];
    for (int i = 0; i < 10; ++i)
        many[i] = {ColorRGBAf(i / 10.0f, 0, 0, 1), i / 9.0f};
    gradient.SetColorKeys(many, 10);
    EXPECT_EQ(gradient.GetNumColorKeys(), 8);
    // The first eight keys are kept, so the last one is at 7/9 and is not moved to the end.
    EXPECT_EQ(gradient.GetColorTime(7), Gradient::EncodeTime(7 / 9.0f));

    // A single key at 0.7 becomes two of the same colour at 0 and 1, so the gradient is constant:
    // 0.2 * 255 = 51, and likewise 102 and 153.
    const Gradient::ColorKey one[] = {{ColorRGBAf(0.2f, 0.4f, 0.6f, 1), 0.7f}};
    gradient.SetColorKeys(one, 1);
    EXPECT_EQ(gradient.GetNumColorKeys(), 2);
    EXPECT_EQ(gradient.GetColorTime(0), 0);
    EXPECT_EQ(gradient.GetColorTime(1), 65535);
    for (float t : {0.0f, 0.5f, 1.0f})
    {
        const ColorRGBA32 c = gradient.Evaluate(t);
        EXPECT_EQ(c.r, 51);
        EXPECT_EQ(c.g, 102);
        EXPECT_EQ(c.b, 153);
    }

    // Out of order: the colour keys are sorted, the alpha keys do not move.
    const Gradient::AlphaKey alphas[] = {{0.2f, 0.0f}, {0.4f, 0.5f}, {0.8f, 1.0f}};
    gradient.SetAlphaKeys(alphas, 3);
    const Gradient::ColorKey reversed[] = {{ColorRGBAf(1, 1, 1, 1), 1.0f}, {ColorRGBAf(0, 0, 0, 1), 0.0f}};
    gradient.SetColorKeys(reversed, 2);
    EXPECT_EQ(gradient.GetColorTime(0), 0);
    // Black was given second but has time 0, so sorting puts it first. GetKey joins colour and
    // alpha by slot, not by time, so the alphas 51, 102 and 204 still show their own order.
    EXPECT_EQ(gradient.GetKey(0).r, 0);
    EXPECT_EQ(gradient.GetKey(1).r, 255);
    EXPECT_EQ(gradient.GetKey(0).a, 51);
    EXPECT_EQ(gradient.GetKey(1).a, 102);
    // There are only two colour keys, yet the third slot still carries the third alpha key.
    EXPECT_EQ(gradient.GetKey(2).a, 204);
    // Half of 65535 is 32767.5, which is rounded up.
    EXPECT_EQ(gradient.GetAlphaTime(1), 32768);

    // Keys read back as floats.
    Gradient::AlphaKey readBack[Gradient::kMaxKeys];
    ASSERT_EQ(gradient.GetAlphaKeys(readBack), 3);
    // The tolerances are one step of the stored forms, 8 bits for alpha and 16 for time.
    EXPECT_NEAR(readBack[2].alpha, 0.8f, 1.0f / 255);
    EXPECT_NEAR(readBack[1].time, 0.5f, 1.0f / 65535);
}

TEST(Gradient, BadArgumentsGiveAConstantGradient)
{
    Gradient gradient = BlackToWhite();
    // A null pointer must not be read, even though the count says 3.
    gradient.SetColorKeys(nullptr, 3);
    EXPECT_EQ(gradient.GetNumColorKeys(), 2);
    EXPECT_EQ(gradient.Evaluate(0.2f), gradient.Evaluate(0.9f));
    // A NaN time becomes 0, a time of 2 is limited to the end, and a NaN alpha becomes 0.
    const Gradient::AlphaKey alphas[] = {{0.5f, std::nanf("")}, {std::nanf(""), 2.0f}};
    gradient.SetAlphaKeys(alphas, 2);
    EXPECT_EQ(gradient.GetAlphaTime(0), 0);
    EXPECT_EQ(gradient.GetAlphaTime(1), 65535);
    EXPECT_EQ(gradient.GetKey(1).a, 0);
}

TEST(MergedKeyGradient, MergesKeyTimesAndEvaluatesLikeTheGradient)
{
    Gradient shared = BlackToWhite();
    MergedKeyGradient optimized;
    optimized.Init(shared);
    // Both lists have keys at 0 and 1, and equal times are merged, so four keys become two.
    EXPECT_EQ(optimized.GetCount(), 2u);

    Gradient mixed;
    const Gradient::ColorKey colors[] = {{ColorRGBAf(1, 0, 0, 1), 0.1f},
                                         {ColorRGBAf(0, 1, 0, 1), 0.4f},
                                         {ColorRGBAf(0, 0, 1, 1), 0.9f}};
    const Gradient::AlphaKey alphas[] = {{0.0f, 0.0f}, {1.0f, 0.4f}, {0.3f, 0.75f}, {0.6f, 1.0f}};
    mixed.SetKeys(colors, 3, alphas, 4);
    optimized.Init(mixed);
    ASSERT_EQ(optimized.GetCount(), 6u);  // 0.1 / 0.4 shared / 0.9 and 0 / 0.75 / 1
    // Times must rise strictly, since two equal ones would leave a span of zero length to divide
    // by.
    for (uint32_t i = 1; i < optimized.GetCount(); ++i)
        EXPECT_LT(optimized.GetTime(i - 1), optimized.GetTime(i));

    for (const Gradient* gradient : {&shared, &mixed})
    {
        // The same object is filled again each time, so Init has to replace the earlier keys and
        // not add to them.
        optimized.Init(*gradient);
        // Runs from -0.01 to 1.01, so times just outside both ends are compared too.
        for (int i = -10; i <= 1010; ++i)
        {
            const float t = i / 1000.0f;
            const ColorRGBA32 exact = gradient->Evaluate(t);
            const ColorRGBA32 fast = optimized.Evaluate(t);
            // One step of the 256-step weight moves a channel by at most one unit per 256 of its span.
            EXPECT_LE(std::abs(exact.r - fast.r), 1) << t;
            EXPECT_LE(std::abs(exact.g - fast.g), 1) << t;
            EXPECT_LE(std::abs(exact.b - fast.b), 1) << t;
            EXPECT_LE(std::abs(exact.a - fast.a), 1) << t;
        }
    }
}
