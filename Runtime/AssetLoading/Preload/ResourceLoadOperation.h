#pragma once
// A script's background load of resources: the entries stored under a path
// (every entry for an empty path) and everything they depend on are read on
// the loading thread, in ascending instance-ID order, and integrated by the
// main thread in its slices:
//
//   PreloadManagerOperation* load = LoadResourceAsync("prefabs/enemy");   // queued, or done already
//   ...frames...
//   if (load->IsDone()) ...Resources.Load finds the objects in memory...
//   load->Release();

#include <string>

class PreloadManagerOperation;

// The caller holds the returned reference. A path without entries gives an
// operation that is done already and was never queued.
PreloadManagerOperation* LoadResourceAsync(const std::string& path);
