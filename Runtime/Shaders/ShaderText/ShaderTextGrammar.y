/* The shader text grammar. Its token codes are what the scanner returns. */
%define api.prefix {ShaderText}
%define api.token.prefix {kTok}

%code requires {
/* Token values: a text from the temporary string pool, a number, or a code. */
}

%union {
    char* strval;
    float number;
    int enumval;
}

%code {
int ShaderTextLex();
void ReportParseError(const char* text);
#define ShaderTextlex ShaderTextLex
static void ShaderTexterror(const char* message) { ReportParseError(message); }
}

/* Tokens carrying a value. */
%token <strval> Identifier String BracketName
%token <number> Number
%token <enumval> CullModeValue BlendFactorValue BlendOpValue CompareValue StencilOpValue FogModeValue
%token <enumval> ColorMaskBits ChannelValue CombinerSourceValue TextureDimensionValue TexGenValue ColorMaterialValue

/* General keywords. */
%token Shader Properties Range Color Category SubShader Pass UsePass GrabPass Fallback Dependency CustomEditor
%token Tags LOD Name On Off Cull ZWrite ZTest AlphaTest AlphaToMask Offset Blend BlendOp ColorMask
%token Lighting SeparateSpecular ColorMaterial Material Ambient Diffuse Specular Emission Shininess
%token Fog Stencil BindChannels Bind Program SubProgram GpuProgramID

/* Program and texture keywords. */
%token SetTexture Float Vector Matrix MatrixHalf Keywords ConstBuffer BindCB SetBuffer
%token VectorInt ScalarInt VectorBool ScalarBool VectorHalf ScalarHalf VectorShort ScalarShort

/* Texture stage, fog and stencil blocks. */
%token ConstantColor Combine One Lerp Dot3 Dot3rgba Double Quad LightmapMode TexGen
%token Mode Density
%token Ref ReadMask WriteMask Comp CompFront CompBack StencilPass Fail ZFail
%token PassFront FailFront ZFailFront PassBack FailBack ZFailBack

%%

shader_text:
    %empty
    ;

%%
