#pragma once
// Shadow-caster culling for a directional light: after a camera query, the
// light's receiver map (how far from the light something visible lies under
// every texel) is built once, and the data's static objects are then tested
// against it in slices, one per job:
//
//   alignas(16) unsigned char caster[occlusion::kShadowCasterBufferBytes];
//   BuildShadowCasterBuffer(caster, data, cameraResult, towardsLight, boxes, count, visibleBoxes, nullptr);
//   CullStaticCastersInSlice(query, caster, output, 0, 1);
//   CullBoxesAgainstShadowCasterBuffer(caster, boxOutput, boxes, count);
//
// The light direction points towards the light. Once built, the buffer is
// only read: slices may run on several threads, each with its own list.

struct VisibilityData;
struct IndexList;

// Places and fills the buffer (kShadowCasterBufferBytes of caller memory).
// Boxes are (minimum x, y, z, maximum x, y, z); visibleBoxes names those the
// camera sees; maxDistance (or null) moves the camera's far plane to that
// distance. 0 done (also when nothing is visible); 3 no maximum distance and
// the camera's view volume is not closed, or no light direction; 6 no data;
// 7 the camera result has no OcclusionBuffer. The buffer is usable after
// every code: an empty map culls every caster the camera does not see.
int BuildShadowCasterBuffer(void* buffer, const VisibilityData* data, void* cameraResult, const float lightDirection[3],
                            const float* boxes, int count, IndexList* visibleBoxes, const float* maxDistance);

// Job job of jobCount takes a run of the data's objects: ceil(N / jobCount)
// rounded up to a multiple of 4, so that every object falls into exactly one
// slice. Appends the objects of the run that can cast a shadow into the view.
// 0 done; 3 a job outside 0..jobCount-1, or an output list shorter than the
// run (left unchanged); 6 no data.
int CullStaticCastersInSlice(void* query, void* buffer, IndexList* output, int job, int jobCount);
