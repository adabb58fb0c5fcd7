#pragma once
// The shader library's answer to GfxPropertyServices: fixed-function values
// evaluated through the property lookups, for the threaded client's
// recordings. Installed with the material services.

void InstallShaderGfxPropertyServices();
void UninstallShaderGfxPropertyServices();
