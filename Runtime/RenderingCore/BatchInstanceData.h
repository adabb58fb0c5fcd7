#pragma once
// One entry of a run of draws the batch renderer hands a renderer class
// (RendererBase users draw runs of one renderer type together).

#include "Runtime/CoreServices/Math/Matrix4x4f.h"

class RendererBase;

struct BatchInstanceData
{
    BatchInstanceData() = default;
    // Made in place in a batch's list, so that the matrix is copied once.
    BatchInstanceData(const Matrix4x4f& matrix, RendererBase* owner, int subset, int type)
        : xform(matrix), renderer(owner), subsetIndex(subset), xformType(type)
    {
    }

    Matrix4x4f xform;
    RendererBase* renderer = nullptr;
    int subsetIndex = 0;
    int xformType = 0;
};
