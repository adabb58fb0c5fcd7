#pragma once
// An integer rectangle: corner (x, y), width and height.

struct RectInt
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    RectInt() = default;
    RectInt(int x_, int y_, int width_, int height_) : x(x_), y(y_), width(width_), height(height_) {}

    // x <= px < x + width and y <= py < y + height.
    bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};
