#pragma once
// The world box of what a game object draws, as scripts read it
// (Renderer.bounds): its renderer's culling box while that renderer is in the
// scene; otherwise its mesh's local box carried into world space, so a
// disabled renderer still reports where its mesh is.

class GameObject;
class AABB;

// True with the box; false with a zero box at the origin when the game object
// has nothing to measure.
bool ComputeGameObjectWorldBounds(const GameObject& gameObject, AABB& out);

// The game object's bounds in its own space, as new colliders fit them: an
// enabled renderer's bounds (of an active game object) brought into the game
// object's frame, scale included, else its mesh filter's mesh bounds; false
// and a zero box without either.
bool CalculateLocalAABB(GameObject& gameObject, AABB& out);
