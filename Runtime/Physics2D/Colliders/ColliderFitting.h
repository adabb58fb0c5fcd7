#pragma once
// What a 2D collider added at run time fits itself to: the bounds of what its
// game object shows, in the game object's own space (its renderer's, else its
// mesh's), as x and y.

#include "Runtime/CoreServices/Math/Vector2f.h"

class Collider2D;

// False without a game object, without bounds or with bounds that are not
// finite: the collider keeps its defaults then.
bool GetLocalBounds2D(Collider2D& collider, Vector2f& center, Vector2f& extents);
