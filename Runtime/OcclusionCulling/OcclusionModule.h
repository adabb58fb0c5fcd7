#pragma once
// Installs the runtime behind the engine's OcclusionServices at start-up, so
// that levels with baked visibility data cull with it; Destroy uninstalls it.
void CreateOcclusionModule();
void DestroyOcclusionModule();
