/*
 * Normalises a vector by dividing through its largest component before squaring, so that the
 * squares neither overflow nor vanish.
 */
#include "Runtime/CoreServices/Math/Vector3f.h"

Vector3f NormalizeByLargestComponent(const Vector3f& v, float& recipLength)
{
    float value[3] = {v.x, v.y, v.z};
    float mag[3];
    for (int i = 0; i < 3; ++i)
    {
        mag[i] = Abs(value[i]);
        if (mag[i] < 0.00001f)
        {
            value[i] = 0.0f;
            mag[i] = 0.0f;
        }
    }

    int largest = 0;
    if (mag[1] > mag[largest])
        largest = 1;
    if (mag[2] > mag[largest])
        largest = 2;

    const float m = mag[largest];
    if (m == 0.0f)
    {
        recipLength = 0.0f;
        return Vector3f(0.0f, 1.0f, 0.0f);
    }

    const int j = (largest + 1) % 3;
    const int k = (largest + 2) % 3;
    const float a = value[j] / m;
    const float b = value[k] / m;
    // For (3, 0, 4): m is 4, a is 0.75, b is 0 and inv is 0.8, giving (0.6, 0, 0.8) and
    // recipLength 0.2.
    const float inv = 1.0f / std::sqrt(1.0f + a * a + b * b);

    float result[3];
    // m is a magnitude, so the largest component's sign is restored here; a and b kept theirs.
    result[largest] = value[largest] < 0.0f ? -inv : inv;
    result[j] = a * inv;
    result[k] = b * inv;
    recipLength = inv / m;
    return Vector3f(result[0], result[1], result[2]);
}
