#pragma once
// The sphere query: which spheres (a light's reach, or anything else with a
// centre and a radius of influence) can reach a cluster a camera query found
// visible. A sphere counts when its centre lies outside the baked volume, or
// when a walk from the cluster of its centre, through the cluster portals
// within its radius (box portals only while their gates are open), reaches a
// visible cluster:
//
//   // after QueryCameraVisibility filled the result's cluster list
//   int found[64];
//   IndexList* output = CreateIndexList(outputMemory, found, 64, 0);
//   int error = QuerySphereVisibility(query, output, 0, spheres, count, clusters, nullptr);
//
// Candidates and output may be one list: each batch's candidates are read
// before anything of it is written, and the output never runs ahead of them.

struct IndexList;

// Spheres are (x, y, z, radius). 0 done; 2 out of memory (every candidate
// reported when it happens before the walk, else the spheres it touched);
// 5 a centre in no cell went through the reach test (it is reported); 6 no
// data (every candidate reported). A null cluster list knows nothing of what
// is visible: every candidate is reported. Flag bit 0 draws what is reported
// through the query's sink.
int QuerySphereVisibility(void* query, IndexList* output, int flags, const float* spheres, int count,
                          IndexList* clusters, IndexList* candidates);
