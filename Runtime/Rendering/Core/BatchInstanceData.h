#pragma once
// One entry of a run of draws the batch renderer hands a renderer class
// (RendererBase users draw runs of one renderer type together).

#include "Runtime/CoreServices/Math/Matrix4x4f.h"

class RendererBase;

struct BatchInstanceData
{
    Matrix4x4f xform;
    RendererBase* renderer = nullptr;
    int subsetIndex = 0;
    int xformType = 0;
};
