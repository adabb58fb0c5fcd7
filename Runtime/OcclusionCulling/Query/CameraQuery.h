#pragma once
// The camera query: which static objects and clusters of the data a camera
// can see through the baked portals, and how far it sees at every pixel of a
// 128 x 128 depth grid (the OcclusionBuffer that TestBoxVisibility reads).
//
//   int objects[256];
//   IndexList* list = CreateIndexList(listMemory, objects, 256, 0);
//   VisibilityResult* result = CreateVisibilityResult(resultMemory, list, bufferMemory);
//   int error = QueryCameraVisibility(queryMemory, kQueryNearRectangleStart, result, camera, 0.0f, -1.0f,
//                                     nullptr, 0, 1);
//
// The grid can be split into up to 64 jobs, each run on its own
// VisibilityQuery with its own lists: each fills the part of the result that
// falls into its rectangle, and job 0 writes the shared buffer's header.
// Everything a call needs comes from its query's arena; it never logs.

struct LevelOfDetailParameters;

namespace occlusion
{
// Query flags.
enum CameraQueryFlag
{
    kQueryDrawSpheres = 0x1,            // sphere queries: draw what they report
    kQueryNearRectangleStart = 0x2,     // start from every cell the near-plane rectangle touches
    kQueryRayCast = 0x4,                // one ray per pixel instead of the portal traversal
    kQueryDrawStartTiles = 0x10,        // the tiles that get start cells, and those cells
    kQueryDrawPortals = 0x20,           // every portal tested
    kQueryDrawDepth = 0x40,             // the filled depth buffer (and the rays in ray-cast mode)
    kQueryDrawVisibleObjects = 0x80,    // the boxes of visible objects
    kQueryDrawViewVolume = 0x200,       // the view volume, in yellow
    kQueryStatistics = 0x400,           // report the named counters at the end
};
} // namespace occlusion

// 0 done; 2 out of memory (the arena, a pool, or an output list too small:
// the list then holds its first entries); 3 invalid arguments (job count
// outside 1..64, job index outside 0..count-1, a camera whose transform was
// never set or is not finite, one buffer as output and input); 5 the camera
// is outside the baked volume; 6 no data; 7 a tile the traversal needs has
// no data. The result is left untouched for 3 and 6. After any other error
// the lists may hold part of a result, and the output buffer is marked as
// holding none.
int QueryCameraVisibility(void* query, int flags, void* result, const void* camera, float expansion, float lodScale,
                          const LevelOfDetailParameters* parameters, int job, int jobCount);
