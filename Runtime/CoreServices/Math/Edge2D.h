#pragma once

// 2D edge line a*x + b*y + c = 0, as rasterisers use it, with the two fill-rule
// flags that decide who owns pixels lying exactly on a shared edge.
struct Edge2D
{
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    // Ownership of on-edge pixels: decided by the sign of a (of b when a is 0),
    // and by the sign of b (of a when b is 0).
    bool topLeftByA = false;
    bool topLeftByB = false;

    // The edge from (x0, y0) to (x1, y1).
    void Set(float x0, float y0, float x1, float y1)
    {
        a = y0 - y1;
        b = x1 - x0;
        c = -a * x0 - b * y0;
        topLeftByA = (a == 0.0f) ? (b < 0.0f) : (a < 0.0f);
        topLeftByB = (b != 0.0f) ? (b < 0.0f) : (a < 0.0f);
    }

    float Evaluate(float x, float y) const { return a * x + b * y + c; }
};
