#pragma once
// The shader the pass benchmarks apply: one fixed-function pass reading
// eight material values and two textures.

inline const char* const kBenchLitShaderText =
    "Shader \"Bench/Lit\" {\n"
    "  Properties {\n"
    "    _Color (\"Color\", Color) = (1, 1, 1, 1)\n"
    "    _Diffuse (\"Diffuse\", Color) = (1, 1, 1, 1)\n"
    "    _Ambient (\"Ambient\", Color) = (0.2, 0.2, 0.2, 1)\n"
    "    _Specular (\"Specular\", Color) = (1, 1, 1, 1)\n"
    "    _Emission (\"Emission\", Color) = (0, 0, 0, 0)\n"
    "    _Shininess (\"Shininess\", Range (0.01, 1)) = 0.5\n"
    "    _Cutoff (\"Cutoff\", Range (0, 1)) = 0.5\n"
    "    _Offset (\"Offset\", Float) = 0\n"
    "    _MainTex (\"Base\", 2D) = \"white\" { }\n"
    "    _Detail (\"Detail\", 2D) = \"gray\" { }\n"
    "  }\n"
    "  SubShader { Pass {\n"
    "    Lighting On Color [_Color]\n"
    "    Material { Diffuse [_Diffuse] Ambient [_Ambient] Specular [_Specular] Emission [_Emission]"
    " Shininess [_Shininess] }\n"
    "    AlphaTest Greater [_Cutoff] Offset [_Offset], 0\n"
    "    SetTexture [_MainTex] { Combine Texture * Primary Double }\n"
    "    SetTexture [_Detail] { Combine Previous * Texture }\n"
    "  } }\n"
    "}\n";
