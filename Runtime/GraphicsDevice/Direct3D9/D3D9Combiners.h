#pragma once
// Fixed-function pixel stages (texture combiners) on Direct3D 9: a list of
// stages becomes a "ps_1_1" pixel shader written as assembly text and shared
// by every list that writes the same text, or, when no shader can be made,
// Direct3D texture-stage states. A text that failed is remembered and not
// tried again.
//
//   TextureCombinersD3D9* record = CreateD3D9TextureCombiners(count, stages, vertexColor, addSpecular);
//   // null: the list cannot be drawn on this device
//   ReleaseD3D9CombinerShaders();   // when the device goes

#include "Platform/Direct3D9/WinD3D9.h"

#include <cstdint>
#include <string>
#include <vector>

struct TextureCombinerStage;

struct TextureCombinersD3D9
{
    // Per stage: colour op, colour args 1, 2, 0, alpha op, alpha args 1, 2, 0.
    DWORD stageStates[9][8] = {};
    int count = 0;
    int stagesUsed = 0;
    IDirect3DPixelShader9* pixelShader = nullptr;  // owned by the shader cache
    std::vector<TextureCombinerStage> stages;
    int textureFactorStage = -1;
    unsigned id = 0;
};

TextureCombinersD3D9* CreateD3D9TextureCombiners(int count, const TextureCombinerStage* stages,
                                                 bool primaryIsVertexColor, bool addSpecular);
// The "ps_1_1" text of the stages; false for lists no shader expresses (more than four stages).
bool WriteCombinerShaderText(int count, const TextureCombinerStage* stages, bool primaryIsVertexColor,
                             bool addSpecular, std::string& text);
bool TranslateCombinerToStageStates(uint32_t word, bool isAlpha, bool primaryIsVertexColor, DWORD out[4]);
// The cached shader of the stages (null when its text failed), made on first request.
IDirect3DPixelShader9* GetCombinerPixelShader(int count, const TextureCombinerStage* stages,
                                              bool primaryIsVertexColor, bool addSpecular);
void ReleaseD3D9CombinerShaders();
size_t GetD3D9CombinerShaderCount();
