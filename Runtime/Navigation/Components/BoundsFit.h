#pragma once
// What an agent or obstacle added at run time fits itself to: the upright
// cylinder around its game object's local bounds.

class GameObject;

struct BoundsFit
{
    float radius;  // the larger of the bounds' reach along x and z
    float height;  // twice the bounds' top
    float top;     // the bounds' top above the game object's origin
};

// Radius 0.5, height 2 and top 0 without bounds (or game object).
BoundsFit FitToBounds(GameObject* gameObject);
