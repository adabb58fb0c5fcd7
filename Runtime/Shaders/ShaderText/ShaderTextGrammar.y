/* The shader text grammar: LALR(1) over the scanner's tokens, no error
   productions (the first syntax error ends the parse). Actions build the
   parse tree; every command writes into the top scope of the state stack. */

%define api.prefix {ShaderText}
%define api.token.prefix {kTok}

%code requires {
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"

#include <vector>

/* Values small enough to travel by value on the parser's stack. */
struct ParsedValue
{
    float value;
    int property; /* a FastPropertyName index, -1 for none */
};
struct ParsedColor
{
    ParsedValue c[4];
    int whole;
};
struct ParsedVector
{
    float v[4];
};
}

%union {
    char* strval;
    float number;
    int enumval;
    unsigned combiner;
    ParsedValue value;
    ParsedColor color;
    ParsedVector vector;
    ShaderTagMap* tags;
    std::vector<EngineString>* strings;
    ParserTexEnv* texEnv;
    ParserTextureStage* stage;
    std::vector<ParserTextureStage>* stages;
    ParserChannelBinding* channels;
    ParserProgram* program;
    ParserSubProgram* subProgram;
    ParserPass* pass;
    std::vector<ParserPass*>* passes;
}

%code {
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/Shaders/KeywordIndexTable.h"
#include "Runtime/Shaders/RuntimeShaderBuilder.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderTextParseContext.h"
#include "Runtime/Shaders/ShaderText/ShaderTextScanner.h"
#include "Runtime/Shaders/ShaderText/TemporaryStringPool.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#define ShaderTextlex ShaderTextLex
static void ShaderTexterror(const char* message) { ReportParseError(message); }

namespace
{
template <typename T>
T* NewNode()
{
    return ZARVO_NEW(T, kMemShader)();
}

template <typename T>
void DeleteNode(T* node)
{
    ZARVO_DELETE(node, kMemShader);
}

void DeletePasses(std::vector<ParserPass*>* passes)
{
    if (!passes)
        return;
    for (ParserPass* pass : *passes)
        DeleteNode(pass);
    DeleteNode(passes);
}

ShaderTextParseContext& Context()
{
    return GetShaderTextParseContext();
}

ParserState& Top()
{
    return *Context().stateStack.back();
}

void PushState()
{
    ParserState* copy = ZARVO_NEW(ParserState, kMemShader)(Top());
    Context().stateStack.push_back(copy);
}

void PopState()
{
    DeleteNode(Context().stateStack.back());
    Context().stateStack.pop_back();
}

// The scope a Material, Fog or Stencil block hands its fields back to.
ParserState& BelowTop()
{
    return *Context().stateStack[Context().stateStack.size() - 2];
}

void ClearProgramSlots()
{
    for (ParserProgram*& program : Context().programs)
    {
        DeleteNode(program);
        program = nullptr;
    }
}

// Indices, counts and sizes are written as numbers; truncated toward zero and
// held to the int range (a float outside it has no defined conversion).
int TruncateToInt(float number)
{
    if (std::isnan(number))
        return 0;
    if (number >= 2147483647.0f)
        return INT_MAX;
    if (number <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(number);
}

int PropertyIndex(char* bracketName)
{
    FastPropertyName name;
    name.Init(bracketName);
    FreeTemporaryString(bracketName);
    return name.index;
}

ParsedValue NumberValue(float number)
{
    return ParsedValue{number, -1};
}

ParsedValue PropertyValue(char* bracketName)
{
    return ParsedValue{0.0f, PropertyIndex(bracketName)};
}

FixedFunctionValue ToValue(const ParsedValue& parsed)
{
    FixedFunctionValue value(parsed.value);
    value.name.index = parsed.property;
    return value;
}

FixedFunctionParam ToParam(const ParsedColor& parsed)
{
    FixedFunctionParam param;
    param.Set(ToValue(parsed.c[0]), ToValue(parsed.c[1]), ToValue(parsed.c[2]), ToValue(parsed.c[3]));
    param.whole.index = parsed.whole;
    return param;
}

EngineString TakeString(char* text)
{
    EngineString copy(text);
    FreeTemporaryString(text);
    return copy;
}

EngineString TakeUpperString(char* text)
{
    EngineString copy = TakeString(text);
    for (char& c : copy)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return copy;
}

void AddTag(ShaderTagMap& tags, char* key, char* value)
{
    tags[GetShaderTagID(key)] = GetShaderTagID(value);
    FreeTemporaryString(key);
    FreeTemporaryString(value);
}

// Keys already present keep their values: the enclosing block's tags win.
void MergeTags(ShaderTagMap& into, ShaderTagMap* from)
{
    into.insert(from->begin(), from->end());
    DeleteNode(from);
}

void AddParseError(const char* text)
{
    if (ShaderCompileMessages* messages = GetShaderTextMessages())
        messages->AddError(text, ShaderTextLine, false, 0);
}

void AssignProgramSlot(char* stageText, ParserProgram* program)
{
    static const char* const kStages[] = {"vp", "fp", "gp", "hp", "dp"};
    int slot = 0;
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(stageText, kStages[i]) == 0)
            slot = i + 1;
    if (slot == 0)
    {
        AddParseError("Shader program had errors");
        DeleteNode(program);
    }
    else
    {
        ParserProgram*& target = Context().programs[slot];
        if (target)
        {
            char message[300];
            std::snprintf(message, sizeof(message), "Shader program of type '%s' already exists", stageText);
            AddParseError(message);
            DeleteNode(target);
        }
        target = program;
    }
    FreeTemporaryString(stageText);
}

unsigned CombinerWord(int scale, int s1, int operation, int low)
{
    return (static_cast<unsigned>(scale) << 24) | (static_cast<unsigned>(s1) << 16) |
           (static_cast<unsigned>(operation) << 8) | static_cast<unsigned>(low);
}

void AddProgramVector(ParserSubProgram* subProgram, int type, float index, char* name, int components)
{
    if (subProgram)
        subProgram->AddVectorParam(type, TruncateToInt(index), components, name);
    FreeTemporaryString(name);
}

void AddProgramMatrix(ParserSubProgram* subProgram, int type, float index, char* name, int rows)
{
    if (subProgram)
        subProgram->AddMatrixParam(type, TruncateToInt(index), name, rows);
    FreeTemporaryString(name);
}

void AddProgramTexture(ParserSubProgram* subProgram, int index, char* name, int dimension, int sampler)
{
    if (subProgram)
        subProgram->AddTextureParam(index, name, dimension, sampler);
    FreeTemporaryString(name);
}
} // namespace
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

%type <value> Value FactorValue BlendOpForm MaskForm CompareForm StencilOpForm CullForm SwitchForm
%type <enumval> OnOff CombinerSource CombineScale
%type <color> ColorForm
%type <vector> DefaultVector
%type <combiner> CombineExpr
%type <tags> TagList
%type <strings> Attributes KeywordList
%type <texEnv> TextureOptions
%type <stage> StageItems
%type <stages> TextureStages
%type <channels> BindList
%type <program> SubProgramList
%type <subProgram> SubProgramItems
%type <pass> PassItem GrabPassItems
%type <passes> PassList

/* On a syntax error the parser drops what its stack still holds. */
%destructor { FreeTemporaryString($$); } <strval>
%destructor { DeleteNode($$); } <tags> <strings> <texEnv> <stage> <stages> <channels> <program> <subProgram> <pass>
%destructor { DeletePasses($$); } <passes>

%start ShaderFile

%%

ShaderFile:
    Shader String
        {
            /* The name stays on the stack until the rule ends; a syntax error frees it there. */
            Context().currentShaderName = $2;
            Context().tree->name = $2;
        }
    '{' PropertiesBlock ShaderItems '}'
        { FreeTemporaryString($2); }
    ;

/* ---- Properties ---- */

PropertiesBlock:
    %empty
  | Properties '{' PropertyDecls '}'
  ;

PropertyDecls:
    %empty
  | PropertyDecls PropertyDecl
  ;

PropertyDecl:
    Attributes Identifier '(' String ',' Color ')' '=' DefaultVector
        {
            Context().tree->AddColorProperty($2, $4, *$1, $9.v[0], $9.v[1], $9.v[2], $9.v[3]);
            FreeTemporaryString($2); FreeTemporaryString($4); DeleteNode($1);
        }
  | Attributes Identifier '(' String ',' Float ')' '=' DefaultVector
        {
            Context().tree->AddVectorProperty($2, $4, *$1, $9.v[0], $9.v[1], $9.v[2], $9.v[3]);
            FreeTemporaryString($2); FreeTemporaryString($4); DeleteNode($1);
        }
  | Attributes Identifier '(' String ',' Vector ')' '=' DefaultVector
        {
            Context().tree->AddVectorProperty($2, $4, *$1, $9.v[0], $9.v[1], $9.v[2], $9.v[3]);
            FreeTemporaryString($2); FreeTemporaryString($4); DeleteNode($1);
        }
  | Attributes Identifier '(' String ',' Float ')' '=' Number
        {
            Context().tree->AddFloatProperty($2, $4, *$1, $9);
            FreeTemporaryString($2); FreeTemporaryString($4); DeleteNode($1);
        }
  | Attributes Identifier '(' String ',' Range '(' Number ',' Number ')' ')' '=' Number
        {
            Context().tree->AddRangeProperty($2, $4, *$1, $14, $8, $10);
            FreeTemporaryString($2); FreeTemporaryString($4); DeleteNode($1);
        }
  | Attributes Identifier '(' String ',' TextureDimensionValue ')' '=' String
        {
            ParserTexEnv texEnv;
            texEnv.defaultTextureName = $9;
            texEnv.dimension = $6;
            Context().tree->AddTextureProperty($2, $4, *$1, texEnv);
            FreeTemporaryString($2); FreeTemporaryString($4); FreeTemporaryString($9); DeleteNode($1);
        }
  | Attributes Identifier '(' String ',' TextureDimensionValue ')' '=' String '{' TextureOptions '}'
        {
            $11->defaultTextureName = $9;
            $11->dimension = $6;
            Context().tree->AddTextureProperty($2, $4, *$1, *$11);
            FreeTemporaryString($2); FreeTemporaryString($4); FreeTemporaryString($9); DeleteNode($1); DeleteNode($11);
        }
  ;

Attributes:
    %empty                  { $$ = NewNode<std::vector<EngineString>>(); }
  | Attributes BracketName  { $$ = $1; $$->push_back(TakeString($2)); }
  ;

DefaultVector:
    '(' Number ',' Number ',' Number ',' Number ')'  { $$ = ParsedVector{{$2, $4, $6, $8}}; }
  | '(' Number ',' Number ',' Number ')'             { $$ = ParsedVector{{$2, $4, $6, 1.0f}}; }
  ;

TextureOptions:
    %empty                                   { $$ = NewNode<ParserTexEnv>(); }
  | TextureOptions TextureDimensionValue     { $$ = $1; $$->dimension = $2; }
  | TextureOptions TexGen TexGenValue        { $$ = $1; $$->texGenMode = $3; }
  | TextureOptions Matrix BracketName        { $$ = $1; $$->textureMatrixName = TakeString($3); }
  | TextureOptions LightmapMode              { $$ = $1; }
  ;

/* ---- Shader structure ---- */

ShaderItems:
    %empty
  | ShaderItems ShaderItem
  ;

ShaderItem:
    CategoryBlock
  | SubShaderBlock
  | FallbackItem
  | CustomEditor String     { Context().tree->customEditor = TakeString($2); }
  ;

CategoryBlock:
    Category '{' { PushState(); } StateCommands ShaderItems '}' { PopState(); }
  ;

SubShaderBlock:
    SubShader '{' { PushState(); } PassList '}'
        {
            ParserSubShader* subShader = NewNode<ParserSubShader>();
            subShader->tags = Top().tags;
            subShader->LOD = Top().LOD;
            subShader->passes.swap(*$4);
            DeleteNode($4);
            Context().tree->subShaders.push_back(subShader);
            PopState();
        }
  ;

PassList:
    StateCommands PassItem            { $$ = NewNode<std::vector<ParserPass*>>(); $$->push_back($2); }
  | PassList StateCommands PassItem   { $$ = $1; $$->push_back($3); }
  ;

PassItem:
    Pass '{' { PushState(); ClearProgramSlots(); } StateCommands TextureStages '}'
        {
            ParserNormalPass* pass = NewNode<ParserNormalPass>();
            pass->state = Top();
            for (int slot = 0; slot < ParserNormalPass::kProgramSlotCount; ++slot)
            {
                pass->programs[slot] = Context().programs[slot];
                Context().programs[slot] = nullptr;
            }
            pass->textureStages.swap(*$5);
            DeleteNode($5);
            PopState();
            $$ = pass;
        }
  | GrabPass '{' GrabPassItems '}'    { $$ = $3; }
  | UsePass String
        {
            ParserUsePass* pass = NewNode<ParserUsePass>();
            pass->passPath = TakeString($2);
            $$ = pass;
        }
  ;

GrabPassItems:
    %empty                                  { $$ = NewNode<ParserGrabPass>(); }
  | GrabPassItems Tags '{' TagList '}'      { $$ = $1; MergeTags(static_cast<ParserGrabPass*>($$)->tags, $4); }
  | GrabPassItems Name String               { $$ = $1; static_cast<ParserGrabPass*>($$)->name = TakeUpperString($3); }
  | GrabPassItems String                    { $$ = $1; static_cast<ParserGrabPass*>($$)->textureName = TakeString($2); }
  ;

FallbackItem:
    Fallback String                 { Context().tree->fallback = TakeString($2); }
  | Fallback String ',' Number      { Context().tree->fallback = TakeString($2); }
  | Fallback Off                    { Context().tree->fallbackOff = true; }
  | Dependency String '=' String
        {
            EngineString first = TakeString($2);
            Context().tree->dependencies.emplace_back(first, TakeString($4));
        }
  ;

TagList:
    %empty                                  { $$ = NewNode<ShaderTagMap>(); }
  | TagList Identifier '=' Identifier       { $$ = $1; AddTag(*$$, $2, $4); }
  | TagList String '=' String               { $$ = $1; AddTag(*$$, $2, $4); }
  ;

/* ---- State commands ---- */

StateCommands:
    %empty
  | StateCommands StateCommand
  ;

StateCommand:
    LOD Number                      { Top().LOD = TruncateToInt($2); }
  | Name String                     { Top().name = TakeUpperString($2); }
  | Tags '{' TagList '}'            { MergeTags(Top().tags, $3); }
  | Color ColorForm                 { Top().color = ToParam($2); }
  | Lighting OnOff                  { Top().lighting = $2; }
  | SeparateSpecular OnOff          { Top().separateSpecular = $2; }
  | ColorMaterial ColorMaterialValue { Top().colorMaterial = $2; }
  | AlphaToMask SwitchForm          { Top().alphaToMask = ToValue($2); }
  | ZWrite SwitchForm               { Top().zWrite = ToValue($2); }
  | ZTest CompareForm               { Top().zTest = ToValue($2); }
  | ZTest On                        { Top().zTest = FixedFunctionValue(4); }
  | ZTest Off                       { Top().zTest = FixedFunctionValue(0); }
  | AlphaTest CompareForm Value     { Top().alphaTestFunc = ToValue($2); Top().alphaTestRef = ToValue($3); }
  | AlphaTest On Value              { Top().alphaTestFunc = FixedFunctionValue(4); Top().alphaTestRef = ToValue($3); }
  | AlphaTest Off                   { Top().alphaTestFunc = FixedFunctionValue(0); }
  | Cull CullForm                   { Top().cull = ToValue($2); }
  | Cull Off                        { Top().cull = FixedFunctionValue(0); }
  | ColorMask MaskForm              { Top().colorMask = ToValue($2); }
  | Blend FactorValue FactorValue
        {
            Top().srcBlend = Top().srcBlendAlpha = ToValue($2);
            Top().dstBlend = Top().dstBlendAlpha = ToValue($3);
        }
  | Blend FactorValue FactorValue ',' FactorValue FactorValue
        {
            Top().srcBlend = ToValue($2);
            Top().dstBlend = ToValue($3);
            Top().srcBlendAlpha = ToValue($5);
            Top().dstBlendAlpha = ToValue($6);
        }
  | Blend Off
        {
            Top().srcBlend = Top().srcBlendAlpha = FixedFunctionValue(1);
            Top().dstBlend = Top().dstBlendAlpha = FixedFunctionValue(0);
        }
  | BlendOp BlendOpForm                 { Top().blendOp = Top().blendOpAlpha = ToValue($2); }
  | BlendOp BlendOpForm ',' BlendOpForm { Top().blendOp = ToValue($2); Top().blendOpAlpha = ToValue($4); }
  | Offset Value ',' Value              { Top().offsetFactor = ToValue($2); Top().offsetUnits = ToValue($4); }
  | GpuProgramID Number                 { Top().gpuProgramID = TruncateToInt($2); }
  | Material '{' { PushState(); } MaterialItems '}'  { BelowTop().CopyMaterialBlock(Top()); PopState(); }
  | Fog '{' { PushState(); } FogItems '}'            { BelowTop().CopyFogBlock(Top()); PopState(); }
  | Stencil '{' { PushState(); } StencilItems '}'    { BelowTop().CopyStencilBlock(Top()); PopState(); }
  | BindChannels '{' BindList '}'       { Top().channels.Merge(*$3); DeleteNode($3); }
  | ProgramBlock
  ;

Value:
    Number          { $$ = NumberValue($1); }
  | BracketName     { $$ = PropertyValue($1); }
  ;

FactorValue:
    BlendFactorValue    { $$ = NumberValue($1); }
  | BracketName         { $$ = PropertyValue($1); }
  ;

BlendOpForm:
    BlendOpValue        { $$ = NumberValue($1); }
  | BracketName         { $$ = PropertyValue($1); }
  ;

MaskForm:
    ColorMaskBits       { $$ = NumberValue($1); }
  | BracketName         { $$ = PropertyValue($1); }
  | Off                 { $$ = NumberValue(0); }
  ;

CompareForm:
    CompareValue        { $$ = NumberValue($1); }
  | BracketName         { $$ = PropertyValue($1); }
  ;

StencilOpForm:
    StencilOpValue      { $$ = NumberValue($1); }
  | BracketName         { $$ = PropertyValue($1); }
  ;

CullForm:
    CullModeValue       { $$ = NumberValue($1); }
  | BracketName         { $$ = PropertyValue($1); }
  ;

SwitchForm:
    On                  { $$ = NumberValue(1); }
  | Off                 { $$ = NumberValue(0); }
  | BracketName         { $$ = PropertyValue($1); }
  ;

OnOff:
    On      { $$ = 1; }
  | Off     { $$ = 0; }
  ;

ColorForm:
    '(' Value ',' Value ',' Value ',' Value ')'     { $$ = ParsedColor{{$2, $4, $6, $8}, -1}; }
  | '(' Value ',' Value ',' Value ')'               { $$ = ParsedColor{{$2, $4, $6, NumberValue(1)}, -1}; }
  | BracketName
        {
            const ParsedValue zero = NumberValue(0);
            $$ = ParsedColor{{zero, zero, zero, zero}, PropertyIndex($1)};
        }
  ;

MaterialItems:
    %empty
  | MaterialItems Ambient ColorForm     { Top().ambient = ToParam($3); }
  | MaterialItems Diffuse ColorForm     { Top().diffuse = ToParam($3); }
  | MaterialItems Specular ColorForm    { Top().specular = ToParam($3); }
  | MaterialItems Emission ColorForm    { Top().emission = ToParam($3); }
  | MaterialItems Shininess Value       { Top().shininess = ToValue($3); }
  ;

FogItems:
    %empty
  | FogItems Color ColorForm            { Top().fogColor = ToParam($3); }
  | FogItems Mode FogModeValue          { Top().fogMode = $3; }
  | FogItems Density Value              { Top().fogDensity = ToValue($3); }
  | FogItems Range Value ',' Value      { Top().fogStart = ToValue($3); Top().fogEnd = ToValue($5); }
  ;

StencilItems:
    %empty
  | StencilItems Ref Value                  { Top().stencilRef = ToValue($3); }
  | StencilItems ReadMask Value             { Top().stencilReadMask = ToValue($3); }
  | StencilItems WriteMask Value            { Top().stencilWriteMask = ToValue($3); }
  | StencilItems Comp CompareForm           { Top().stencilComp = ToValue($3); }
  | StencilItems StencilPass StencilOpForm  { Top().stencilPass = ToValue($3); }
  | StencilItems Fail StencilOpForm         { Top().stencilFail = ToValue($3); }
  | StencilItems ZFail StencilOpForm        { Top().stencilZFail = ToValue($3); }
  | StencilItems CompFront CompareForm      { Top().stencilCompFront = ToValue($3); }
  | StencilItems PassFront StencilOpForm    { Top().stencilPassFront = ToValue($3); }
  | StencilItems FailFront StencilOpForm    { Top().stencilFailFront = ToValue($3); }
  | StencilItems ZFailFront StencilOpForm   { Top().stencilZFailFront = ToValue($3); }
  | StencilItems CompBack CompareForm       { Top().stencilCompBack = ToValue($3); }
  | StencilItems PassBack StencilOpForm     { Top().stencilPassBack = ToValue($3); }
  | StencilItems FailBack StencilOpForm     { Top().stencilFailBack = ToValue($3); }
  | StencilItems ZFailBack StencilOpForm    { Top().stencilZFailBack = ToValue($3); }
  ;

BindList:
    Bind String ',' ChannelValue
        {
            $$ = NewNode<ParserChannelBinding>();
            $$->Bind(GetShaderChannelIndex($2), $4, true);
            FreeTemporaryString($2);
        }
  | BindList Bind String ',' ChannelValue
        {
            $$ = $1;
            $$->Bind(GetShaderChannelIndex($3), $5, true);
            FreeTemporaryString($3);
        }
  ;

/* ---- Texture stages ---- */

TextureStages:
    %empty                      { $$ = NewNode<std::vector<ParserTextureStage>>(); }
  | TextureStages SetTexture BracketName
        {
            $$ = $1;
            ParserTextureStage stage;
            stage.texture.index = PropertyIndex($3);
            $$->push_back(stage);
        }
  | TextureStages SetTexture BracketName '{' StageItems '}'
        {
            $$ = $1;
            $5->texture.index = PropertyIndex($3);
            $$->push_back(*$5);
            DeleteNode($5);
        }
  ;

StageItems:
    %empty                          { $$ = NewNode<ParserTextureStage>(); }
  | StageItems ConstantColor ColorForm
        {
            $$ = $1;
            $$->constantColor = ToParam($3);
            $$->hasConstantColor = true;
        }
  | StageItems Combine CombineExpr  { $$ = $1; $$->colorCombiner = $$->alphaCombiner = $3; }
  | StageItems Combine CombineExpr ',' CombineExpr
        {
            $$ = $1;
            $$->colorCombiner = $3;
            $$->alphaCombiner = $5 | 0x00040004u;
        }
  | StageItems Matrix BracketName   { $$ = $1; $$->matrix.index = PropertyIndex($3); }
  ;

CombineExpr:
    CombinerSource CombineScale                                     { $$ = CombinerWord($2, $1, 0, 0); }
  | CombinerSource '+' CombinerSource CombineScale                  { $$ = CombinerWord($4, $1, 2, $3); }
  | CombinerSource '+' '-' CombinerSource CombineScale              { $$ = CombinerWord($5, $1, 3, $4); }
  | CombinerSource '-' CombinerSource CombineScale                  { $$ = CombinerWord($4, $1, 4, $3); }
  | CombinerSource Dot3 CombinerSource CombineScale                 { $$ = CombinerWord($4, $1, 6, $3); }
  | CombinerSource Dot3rgba CombinerSource CombineScale             { $$ = CombinerWord($4, $1, 7, $3); }
  | CombinerSource Lerp '(' CombinerSourceValue ')' CombinerSource CombineScale
        { $$ = CombinerWord($7, $1, 0x80 + $4, $6); }
  | CombinerSource '*' CombinerSource CombineScale                  { $$ = CombinerWord($4, $1, 1, $3); }
  | CombinerSource '*' CombinerSource '+' CombinerSource CombineScale
        { $$ = CombinerWord($6, $1, 0xA0 + $3, $5); }
  | CombinerSource '*' CombinerSource '+' '-' CombinerSource CombineScale
        { $$ = CombinerWord($7, $1, 0xC0 + $3, $6); }
  | CombinerSource '*' CombinerSource '-' CombinerSource CombineScale
        { $$ = CombinerWord($6, $1, 0xE0 + $3, $5); }
  ;

CombinerSource:
    CombinerSourceValue             { $$ = $1; }
  | One '-' CombinerSourceValue     { $$ = $3 + 8; }
  ;

CombineScale:
    %empty      { $$ = 1; }
  | Double      { $$ = 2; }
  | Quad        { $$ = 4; }
  ;

/* ---- Programs ---- */

ProgramBlock:
    Program String '{' SubProgramList '}'   { AssignProgramSlot($2, $4); }
  ;

SubProgramList:
    %empty      { $$ = NewNode<ParserProgram>(); }
  | SubProgramList SubProgram String '{'
        {
            Context().skipSubProgram = IsSubProgramForOtherRenderer(Context().renderer, $3);
        }
    SubProgramItems '}'
        {
            $$ = $1;
            if ($6)
                $$->subPrograms.push_back($6);
            Context().skipSubProgram = false;
            FreeTemporaryString($3);
        }
  | SubProgramList SubProgram '{' SubProgramItems '}'
        {
            $$ = $1;
            if ($4)
                $$->subPrograms.push_back($4);
        }
  ;

SubProgramItems:
    %empty      { $$ = Context().skipSubProgram ? nullptr : NewNode<ParserSubProgram>(); }
  | SubProgramItems String
        {
            $$ = $1;
            if ($$)
                $$->text = $2;
            FreeTemporaryString($2);
        }
  | SubProgramItems Bind String ChannelValue
        {
            $$ = $1;
            if ($$)
                $$->channels.Bind(GetShaderChannelIndex($3), $4, false);
            FreeTemporaryString($3);
        }
  | SubProgramItems Float Number BracketName                { $$ = $1; AddProgramVector($$, 0, $3, $4, 1); }
  | SubProgramItems Vector Number BracketName               { $$ = $1; AddProgramVector($$, 0, $3, $4, 4); }
  | SubProgramItems Vector Number BracketName Number        { $$ = $1; AddProgramVector($$, 0, $3, $4, TruncateToInt($5)); }
  | SubProgramItems ScalarInt Number BracketName            { $$ = $1; AddProgramVector($$, 1, $3, $4, 1); }
  | SubProgramItems VectorInt Number BracketName Number     { $$ = $1; AddProgramVector($$, 1, $3, $4, TruncateToInt($5)); }
  | SubProgramItems ScalarBool Number BracketName           { $$ = $1; AddProgramVector($$, 2, $3, $4, 1); }
  | SubProgramItems VectorBool Number BracketName Number    { $$ = $1; AddProgramVector($$, 2, $3, $4, TruncateToInt($5)); }
  | SubProgramItems ScalarHalf Number BracketName           { $$ = $1; AddProgramVector($$, 3, $3, $4, 1); }
  | SubProgramItems VectorHalf Number BracketName Number    { $$ = $1; AddProgramVector($$, 3, $3, $4, TruncateToInt($5)); }
  | SubProgramItems ScalarShort Number BracketName          { $$ = $1; AddProgramVector($$, 4, $3, $4, 1); }
  | SubProgramItems VectorShort Number BracketName Number   { $$ = $1; AddProgramVector($$, 4, $3, $4, TruncateToInt($5)); }
  | SubProgramItems Matrix Number BracketName               { $$ = $1; AddProgramMatrix($$, 0, $3, $4, 4); }
  | SubProgramItems Matrix Number BracketName Number        { $$ = $1; AddProgramMatrix($$, 0, $3, $4, TruncateToInt($5)); }
  | SubProgramItems MatrixHalf Number BracketName           { $$ = $1; AddProgramMatrix($$, 3, $3, $4, 4); }
  | SubProgramItems MatrixHalf Number BracketName Number    { $$ = $1; AddProgramMatrix($$, 3, $3, $4, TruncateToInt($5)); }
  | SubProgramItems SetTexture Number BracketName TextureDimensionValue Number
        { $$ = $1; AddProgramTexture($$, TruncateToInt($3), $4, $5, TruncateToInt($6)); }
  | SubProgramItems SetTexture Number BracketName TextureDimensionValue
        { $$ = $1; AddProgramTexture($$, TruncateToInt($3), $4, $5, TruncateToInt($3)); }
  | SubProgramItems SetTexture BracketName TextureDimensionValue
        {
            $$ = $1;
            const int index = $$ ? static_cast<int>($$->textureParams.size()) : 0;
            AddProgramTexture($$, index, $3, $4, index);
        }
  | SubProgramItems Keywords '{' KeywordList '}'
        {
            $$ = $1;
            if ($$)
                $$->SetKeywords(*$4);
            DeleteNode($4);
        }
  | SubProgramItems ConstBuffer String Number
        {
            $$ = $1;
            if ($$)
                $$->AddConstantBuffer($3, TruncateToInt($4));
            FreeTemporaryString($3);
        }
  | SubProgramItems BindCB String Number
        {
            $$ = $1;
            if ($$)
                $$->AddConstantBufferBinding($3, TruncateToInt($4));
            FreeTemporaryString($3);
        }
  | SubProgramItems SetBuffer Number BracketName
        {
            $$ = $1;
            if ($$)
                $$->AddBufferParam(TruncateToInt($3), $4);
            FreeTemporaryString($4);
        }
  ;

KeywordList:
    %empty                  { $$ = NewNode<std::vector<EngineString>>(); }
  | KeywordList String      { $$ = $1; $$->push_back(TakeString($2)); }
  ;

%%

int ShaderTextParse()
{
    return ShaderTextparse();
}
