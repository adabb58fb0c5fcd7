#pragma once
// The world box of what a game object draws, as scripts read it
// (Renderer.bounds): its renderer's culling box while that renderer is in the
// scene; otherwise its mesh's local box carried into world space, so a
// disabled renderer still reports where its mesh is.

class GameObject;
struct AABB;

// True with the box; false with a zero box at the origin when the game object
// has nothing to measure.
bool ComputeGameObjectWorldBounds(const GameObject& gameObject, AABB& out);
