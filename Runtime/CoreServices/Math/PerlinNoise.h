#pragma once
// Two-dimensional gradient noise: Perlin's improved noise in the plane z = 0.
// One function serves scripts (Mathf.PerlinNoise, which maps it to about 0..1
// as (n + 0.69) / 1.483), the terrain's detail meshes and the trees' wind
// bending, so all three see the same field.
//
//   float n = PerlinNoise2D(x * 0.1f, y * 0.1f);   // roughly -1..1
//
// The field is mirrored through the origin: (x, y) and (-x, -y) give the same
// value, and every integer point gives 0. It repeats every 256 units along
// each axis. A coordinate that is not finite gives 0.

float PerlinNoise2D(float x, float y);
