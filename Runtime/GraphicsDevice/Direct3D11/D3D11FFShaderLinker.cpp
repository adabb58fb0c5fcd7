/*
 * Builds fixed-function vertex and pixel shaders by wiring library functions into a Direct3D
 * function linking graph, linking it, and passing the result to EncodeFFLinkedProgramD3D11. One
 * shared linker object holds the compiler DLL, its entry points and the library modules, and is
 * loaded the first time availability is asked for. Each builder declares its inputs, chains calls
 * through NodeValue handles, declares its outputs and hands the graph to LinkGraph, recording the
 * constants and matrices it reads on the way. Graph errors collect in a flag tested just before
 * linking, and a null result tells the caller that this path produced no shader.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderLinker.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderGenerator.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FixedFunction.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include "Platform/Direct3D11/D3D11FunctionLinker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Owns the DLL handle and the COM objects made through it. It can be emptied with Release and
// filled again by the next load.
struct FFShaderLinkerD3D11
{
    pD3DCreateLinker createLinker = nullptr;
    pD3DLoadModule loadModule = nullptr;
    pD3DCreateFunctionLinkingGraph createGraph = nullptr;
    // Set before the first load step, so a failed load is not retried on every shader build;
    // Release clears it.
    bool attempted = false;
    // True only once the main module and both its instances exist. Sampling modules may still be
    // missing then.
    bool ready = false;
    ID3D11Module* main = nullptr;
    ID3D11ModuleInstance* vertexInstance = nullptr;
    ID3D11ModuleInstance* pixelInstance = nullptr;
    ID3D11Module* samplingModules[kFFSamplingLibraryCount] = {};
    // A null entry marks a kind and unit that did not load; the pixel builder tests this before
    // using the module at the same index.
    ID3D11ModuleInstance* samplingInstances[kFFSamplingLibraryCount] = {};
    HMODULE library = nullptr;
    // Survives Release, so libraries set once are used again by each later load.
    std::unique_ptr<FFFunctionLibrariesD3D11> replacement;
    std::vector<std::string> lastFunctions[2];  // pixel, vertex

    ~FFShaderLinkerD3D11() { Release(); }
    // The COM objects go before FreeLibrary because their code lives in that DLL. Clearing
    // attempted lets the next availability check load everything again.
    void Release()
    {
        for (int i = 0; i < kFFSamplingLibraryCount; ++i)
        {
            SafeRelease(samplingInstances[i]);
            SafeRelease(samplingModules[i]);
        }
        SafeRelease(vertexInstance);
        SafeRelease(pixelInstance);
        SafeRelease(main);
        if (library)
            FreeLibrary(library);
        library = nullptr;
        createLinker = nullptr;
        loadModule = nullptr;
        createGraph = nullptr;
        attempted = ready = false;
    }
    // Nulls the caller's pointer, so a second Release, such as the destructor's after an explicit
    // one, does nothing.
    template <class T>
    static void SafeRelease(T*& object)
    {
        if (object)
            object->Release();
        object = nullptr;
    }
};

// Created on the first call and destroyed at program exit, where the destructor releases whatever
// is still loaded.
FFShaderLinkerD3D11& Linker()
{
    static FFShaderLinkerD3D11 linker;
    return linker;
}

// Gives null when the module has no such export, so the caller has to test the pointer before
// calling through it.
template <class T>
T Export(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(GetProcAddress(module, name));
}

// Runs once per load cycle. Any early return leaves ready false, which makes StartGraph return
// null for both stages; what was already loaded stays held until Release.
void LoadFFShaderLibraries()
{
    FFShaderLinkerD3D11& linker = Linker();
    if (linker.attempted)
        return;
    linker.attempted = true;
    // Found by name in the Windows layer's own table only: no search path.
    static const WCHAR kName[] = {'D', '3', 'D', 'C', 'o', 'm', 'p', 'i', 'l', 'e', 'r', '_', '4', '7',
                                  '.', 'd', 'l', 'l', 0};
    linker.library = LoadLibraryW(kName);
    if (!linker.library)
        return;
    linker.createLinker = Export<pD3DCreateLinker>(linker.library, "D3DCreateLinker");
    linker.loadModule = Export<pD3DLoadModule>(linker.library, "D3DLoadModule");
    linker.createGraph = Export<pD3DCreateFunctionLinkingGraph>(linker.library, "D3DCreateFunctionLinkingGraph");
    if (!linker.createLinker || !linker.loadModule || !linker.createGraph)
        return;
    // Generating the libraries is the costly path and is skipped when a replacement was supplied.
    const FFFunctionLibrariesD3D11 built = linker.replacement ? *linker.replacement : BuildFFFunctionLibrariesD3D11();
    HRESULT hr = linker.loadModule(built.main.data(), built.main.size(), &linker.main);
    if (FAILED(hr))
    {
        PrintConsole("DX11: Failed to load compiled library: 0x%x\n", unsigned(hr));
        return;
    }
    // One module gets two instances because both stages want their block in constant buffer slot
    // 0: the vertex instance maps ZarvoFFVertex there and the pixel instance maps ZarvoFFPixel. A
    // single instance could not serve both.
    hr = linker.main->CreateInstance("", &linker.vertexInstance);
    if (SUCCEEDED(hr))
        hr = linker.vertexInstance->BindConstantBufferByName("ZarvoFFVertex", 0, 0);
    if (SUCCEEDED(hr))
        hr = linker.main->CreateInstance("", &linker.pixelInstance);
    if (SUCCEEDED(hr))
        hr = linker.pixelInstance->BindConstantBufferByName("ZarvoFFPixel", 0, 0);
    // Both stages link against the main library, so a failure here turns the whole linker off,
    // unlike a failed sampling library below.
    if (FAILED(hr))
    {
        PrintConsole("DX11: Failed to create compiled library instance: 0x%x\n", unsigned(hr));
        return;
    }
    // A sampling library that does not load leaves its kind and unit to the
    // generator: a pixel graph that needs it fails and falls back.
    for (int i = 0; i < kFFSamplingLibraryCount; ++i)
    {
        // The index is kind x 8 + unit, so the remainder is the unit. Index 19 is kind 2 (3D) on
        // unit 3, bound to texture and sampler slot 3.
        const UINT slot = UINT(i % kFFMaxUnits);
        const std::vector<uint8_t>& bytes = built.sampling[i];
        // The tests stop at the first failure, so CreateInstance is not reached through a module
        // that did not load, nor a bind through a missing instance.
        if (FAILED(linker.loadModule(bytes.data(), bytes.size(), &linker.samplingModules[i])) ||
            FAILED(linker.samplingModules[i]->CreateInstance("", &linker.samplingInstances[i])) ||
            FAILED(linker.samplingInstances[i]->BindResource(slot, slot, 1)) ||
            FAILED(linker.samplingInstances[i]->BindSampler(slot, slot, 1)))
        {
            PrintConsole("DX11: Failed to load compiled library: sampling library %d\n", i);
            // A half-made entry is cleared completely, since a non-null instance is what the pixel
            // builder takes as usable.
            FFShaderLinkerD3D11::SafeRelease(linker.samplingInstances[i]);
            FFShaderLinkerD3D11::SafeRelease(linker.samplingModules[i]);
        }
    }
    // Reached even when some sampling libraries failed, so shaders that do not need those can
    // still be linked.
    linker.ready = true;
}

// A node's value: a call's return (-1), or an input parameter.
struct NodeValue
{
    ID3D11LinkingNode* node = nullptr;
    // Zero or above picks a parameter of the node: an entry of the input or output signature, or
    // an argument that a called function writes back.
    int parameter = -1;
    // False for a value that was not needed or whose call failed. Passing such a value on marks
    // the graph as failed.
    explicit operator bool() const { return node != nullptr; }
};

// One graph and the nodes it handed out; everything is released with it.
class GraphBuilder
{
public:
    // Takes over the caller's reference to the graph, so each early return in a builder releases
    // it.
    explicit GraphBuilder(ID3D11FunctionLinkingGraph* graph) : m_Graph(graph) {}
    ~GraphBuilder()
    {
        for (ID3D11LinkingNode* node : m_Nodes)
            node->Release();
        if (m_Graph)
            m_Graph->Release();
    }
    ID3D11FunctionLinkingGraph* Graph() const { return m_Graph; }
    // Once set, the flag stays set. Builders can therefore chain calls without testing each one
    // and check once before linking.
    bool Failed() const { return m_Failed; }

    // On failure it sets the flag and returns an empty value, which later calls can take as an
    // argument without touching a null node.
    NodeValue Call(ID3D11Module* module, const std::string& name)
    {
        ID3D11LinkingNode* node = nullptr;
        if (!module || FAILED(m_Graph->CallFunction("", module, name.c_str(), &node)) || !node)
        {
            m_Failed = true;
            return NodeValue();
        }
        m_Nodes.push_back(node);
        return NodeValue{node, -1};
    }
    // The order of the parameters fixes the indices that NodeValue and Pass use later, so list and
    // indices must change together.
    ID3D11LinkingNode* Signature(bool input, const std::vector<D3D11_PARAMETER_DESC>& parameters)
    {
        ID3D11LinkingNode* node = nullptr;
        const HRESULT hr = input ? m_Graph->SetInputSignature(parameters.data(), UINT(parameters.size()), &node)
                                 : m_Graph->SetOutputSignature(parameters.data(), UINT(parameters.size()), &node);
        if (FAILED(hr) || !node)
        {
            m_Failed = true;
            return nullptr;
        }
        m_Nodes.push_back(node);
        return node;
    }
    // The swizzle picks the source components for the target's rgba: "aaaa" spreads alpha over all
    // four channels. Without one, the value is passed as it is.
    void Pass(NodeValue from, NodeValue to, int toParameter, const char* swizzle = nullptr)
    {
        if (!from || !to)
        {
            m_Failed = true;
            return;
        }
        const HRESULT hr =
            swizzle ? m_Graph->PassValueWithSwizzle(from.node, from.parameter, swizzle, to.node, toParameter, "rgba")
                    : m_Graph->PassValue(from.node, from.parameter, to.node, toParameter);
        if (FAILED(hr))
            m_Failed = true;
    }
    // A call of name fed by the arguments in order.
    NodeValue Call(ID3D11Module* module, const std::string& name, std::initializer_list<NodeValue> arguments)
    {
        // Argument positions count from 0 in the order of the list, so the list has to match the
        // library function's parameter order.
        const NodeValue call = Call(module, name);
        int parameter = 0;
        for (const NodeValue& argument : arguments)
            Pass(argument, call, parameter++);
        return call;
    }

private:
    ID3D11FunctionLinkingGraph* m_Graph;
    std::vector<ID3D11LinkingNode*> m_Nodes;
    bool m_Failed = false;
};

D3D11_PARAMETER_DESC Parameter(const char* name, const char* semantic, int columns)
{
    // The description keeps only pointers to the two names, so they must stay alive until the
    // signature is set. The callers use literals and static tables.
    D3D11_PARAMETER_DESC parameter = {};
    parameter.Name = name;
    parameter.SemanticName = semantic;
    parameter.Type = D3D_SVT_FLOAT;
    // A single column, as used for the fog factor, is declared as a scalar; wider values are
    // declared as vectors.
    parameter.Class = columns == 1 ? D3D_SVC_SCALAR : D3D_SVC_VECTOR;
    parameter.Rows = 1;
    parameter.Columns = UINT(columns);
    return parameter;
}

const char* const kUVNames[8] = {"uv0", "uv1", "uv2", "uv3", "uv4", "uv5", "uv6", "uv7"};
const char* const kOutUVNames[8] = {"ouv0", "ouv1", "ouv2", "ouv3", "ouv4", "ouv5", "ouv6", "ouv7"};
const char* const kTexCoordSemantics[8] = {"TEXCOORD0", "TEXCOORD1", "TEXCOORD2", "TEXCOORD3",
                                           "TEXCOORD4", "TEXCOORD5", "TEXCOORD6", "TEXCOORD7"};
const char* const kTextureMatrixNames[kFFMatrixUnits] = {"glstate_matrix_texture0", "glstate_matrix_texture1",
                                                         "glstate_matrix_texture2", "glstate_matrix_texture3"};

// Clamps the count to 0-8, so -1 gives 0 and 9 gives 8. The eight-entry name and index tables rely
// on this.
int UnitCount(const FixedFunctionStateD3D11& state)
{
    return state.texUnitCount < 0 ? 0 : state.texUnitCount > kFFMaxUnits ? kFFMaxUnits : state.texUnitCount;
}

// Links the graph's instance with the libraries; the program encoded, or null.
uint8_t* LinkGraph(GraphBuilder& graph, const std::vector<ID3D11ModuleInstance*>& libraries, bool vertex,
                   size_t* outSize)
{
    FFShaderLinkerD3D11& linker = Linker();
    ID3D11ModuleInstance* instance = nullptr;
    ID3DBlob* errors = nullptr;
    // Turns the finished graph into a module instance that can be linked. The error text may be
    // absent, hence the empty fallback when printing.
    if (FAILED(graph.Graph()->CreateModuleInstance(&instance, &errors)))
    {
        const char* text = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
        if (vertex)
            PrintConsole("DX11: Failed to create FF VS module: %s\n", text);
        else
            PrintConsole("DX11: Failed to create FF PS module: %s\n", text);
        if (errors)
            errors->Release();
        return nullptr;
    }
    if (errors)
        errors->Release();
    // Cleared because the same pointer receives the link errors below and is released again at the
    // end.
    errors = nullptr;
    ID3D11Linker* link = nullptr;
    ID3DBlob* program = nullptr;
    uint8_t* bytes = nullptr;
    if (SUCCEEDED(linker.createLinker(&link)))
    {
        for (ID3D11ModuleInstance* library : libraries)
            link->UseLibrary(library);
        // The linker targets the 4.0 profile for either stage; the encoding step below then makes
        // the container for every feature level.
        if (FAILED(link->Link(instance, "main", vertex ? "vs_4_0" : "ps_4_0", 0, &program, &errors)))
        {
            const char* text = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
            if (vertex)
                PrintConsole("\nDX11: Failed to link FF VS: %s\n", text);
            else
                PrintConsole("\nDX11: Failed to link FF PS: %s\n", text);
        }
        link->Release();
    }
    // Emptied before the result is known, so a failed link does not leave the previous shader's
    // function names behind.
    linker.lastFunctions[vertex].clear();
    if (program)
    {
        D3DLinkedProgram linked;
        // An empty string from the parser means success. The names are only kept for
        // GetLastFFLinkedFunctionsD3D11; a parse error here does not stop the encoding.
        if (ParseD3DLinkedProgram(program->GetBufferPointer(), program->GetBufferSize(), linked).empty())
            linker.lastFunctions[vertex] = linked.functions;
        // The encoder returns its own malloc'd buffer, so the linker's blob can be released right
        // after. The caller frees the buffer.
        bytes = EncodeFFLinkedProgramD3D11(program->GetBufferPointer(), program->GetBufferSize(), outSize);
        program->Release();
    }
    if (errors)
        errors->Release();
    instance->Release();
    return bytes;
}

// The unit's combiner on one channel (0 both, 1 colour, 2 alpha) into node;
// whether it read the unit's constant colour.
bool BuildFFCombinerNode(int unit, uint32_t word, int channel, GraphBuilder& graph, ID3D11LinkingNode* input,
                         NodeValue previous, NodeValue texture, NodeValue& node)
{
    FFShaderLinkerD3D11& linker = Linker();
    node = NodeValue();
    int operation = 0, sources[3] = {}, modifiers[3] = {}, scale = 1;
    // Splits the packed word into an operation, up to three sources with their modifiers, and a
    // result scale.
    DecodeTextureCombiner(word, operation, sources, modifiers, scale, true);
    // For operations 6 and 7, the dot3 ones, the alpha pass adds no call and leaves node empty;
    // the caller then keeps the alpha of the colour result.
    if (channel == 2 && (operation == 6 || operation == 7))
        return false;
    // An unknown operation falls back to 0, which keeps the lookups in the argument count and
    // function name tables in range.
    if (operation < 0 || operation >= kFFCombinerOperationCount)
        operation = 0;
    const NodeValue primary{input, 0};
    bool constantUsed = false;
    NodeValue arguments[3];
    const char* swizzles[3] = {};
    const int count = kFFCombinerArgumentCounts[operation];
    for (int i = 0; i < count; ++i)
    {
        NodeValue source;
        switch (sources[i])
        {
        // The first unit has no earlier result, so "previous" means the interpolated vertex colour
        // there.
        case 0: source = unit == 0 ? primary : previous; break;
        case 1: source = texture; break;
        case 2:
            // The unit is part of the function's name, for example LoadConstantColor3. The flag
            // makes the caller record that constant.
            source = graph.Call(linker.main, "LoadConstantColor" + std::to_string(unit));
            constantUsed = true;
            break;
        case 3: source = primary; break;
        default: break;  // unconnected: the linker refuses the graph
        }
        // The low two bits select colour (0), alpha (1), one minus colour (2) or one minus alpha
        // (3). For 3, OneMinus4 inverts the whole vector and the "aaaa" swizzle then takes 1 - a.
        const int modifier = modifiers[i] & 3;
        if (source && (modifier == 2 || modifier == 3))
            source = graph.Call(linker.main, "OneMinus4", {source});
        arguments[i] = source;
        swizzles[i] = modifier == 1 || modifier == 3 ? "aaaa" : "rgba";
    }
    node = graph.Call(linker.main, kFFCombinerFunctionNames[operation]);
    // Empty arguments are skipped rather than passed, because Pass would set the graph's failure
    // flag for them.
    for (int i = 0; i < count; ++i)
        if (arguments[i])
            graph.Pass(arguments[i], node, i, swizzles[i]);
    // Only factors 2 and 4 add a call; any other scale leaves the result as it is.
    if (scale == 2 || scale == 4)
        node = graph.Call(linker.main, scale == 2 ? "Scale2" : "Scale4", {node});
    return constantUsed;
}

} // namespace

namespace
{
// Records the stage's block; a new graph, or null without the linker.
ID3D11FunctionLinkingGraph* StartGraph(FFStageRecordD3D11& record, const char* block, int size)
{
    // Block name and size are recorded before the linker is tested, so the record holds them even
    // when null is returned.
    record.blockName = FastPropertyName(block).index;
    record.blockSize = size;
    ID3D11FunctionLinkingGraph* graph = nullptr;
    if (!IsFFShaderLinkerAvailable() || FAILED(Linker().createGraph(0, &graph)))
        return nullptr;
    return graph;
}
} // namespace

bool IsFFShaderLinkerAvailable()
{
    // The first call does the loading; later calls only read the stored result until the linker is
    // released.
    LoadFFShaderLibraries();
    return Linker().ready;
}

// The reference is to the live list, which the next link of the same stage overwrites. Copy it to
// keep it.
const std::vector<std::string>& GetLastFFLinkedFunctionsD3D11(bool vertex)
{
    return Linker().lastFunctions[vertex];
}

// Modules and DLL go, but replacement libraries stay. The next build or availability check loads
// again.
void ReleaseFFShaderLinkerD3D11()
{
    Linker().Release();
}

// Keeps a copy that is read only while loading. If a load was already attempted, call
// ReleaseFFShaderLinkerD3D11 afterwards for the new libraries to take effect.
void UseFFShaderLibrariesD3D11(const FFFunctionLibrariesD3D11& libraries)
{
    Linker().replacement.reset(new FFFunctionLibrariesD3D11(libraries));
}

// Works in pipeline order: input signature, colour, eye-space values, lighting, texture
// coordinates, fog, position, then outputs. Returns null with size 0 when the graph cannot be
// built or linked.
uint8_t* BuildFFVertexShaderLinked(const FixedFunctionStateD3D11& state, FixedFunctionProgramD3D11& program,
                                   ProgramParameterLayout& layout, size_t* outSize)
{
    *outSize = 0;
    FFStageRecordD3D11& record = program.vertex;
    ID3D11FunctionLinkingGraph* created = StartGraph(record, "ZarvoFFVertex", kFFVertexBlockSize);
    if (!created)
        return nullptr;
    FFShaderLinkerD3D11& linker = Linker();
    GraphBuilder graph(created);
    ID3D11Module* main = linker.main;
    const FFVertexNeedsD3D11 needs = GetFFVertexNeedsD3D11(state);
    const int units = UnitCount(state);

    std::vector<D3D11_PARAMETER_DESC> inputs;
    inputs.push_back(Parameter("vertex", "POSITION", 4));
    // Positions in the input signature, -1 when not declared. They depend on the state: with a
    // uniform colour, a normal and one UV set, vertex is 0, normal 1 and the UV set 2.
    int colorInput = -1, normalInput = -1, uvInput[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    if (!state.useUniformInsteadOfVertexColor)
    {
        colorInput = int(inputs.size());
        inputs.push_back(Parameter("vertexColor", "COLOR", 4));
    }
    if (needs.normal)
    {
        normalInput = int(inputs.size());
        inputs.push_back(Parameter("normal", "NORMAL", 3));
    }
    for (int unit = 0; unit < units; ++unit)
    {
        const int code = state.GetTexSource(unit);
        // Codes below 8 name a vertex UV set. Two units reading the same set share one input,
        // since a set already declared is skipped.
        if (code < 8 && uvInput[code] < 0)
        {
            uvInput[code] = int(inputs.size());
            inputs.push_back(Parameter(kUVNames[code], kTexCoordSemantics[code], 4));
        }
    }
    ID3D11LinkingNode* input = graph.Signature(true, inputs);
    if (needs.eyePosition || needs.normal || needs.reflection)
        RecordFFMatrixD3D11(layout, "glstate_matrix_modelview0", kFFOffsetModelView);
    const NodeValue vertex{input, 0};

    NodeValue color;
    if (colorInput >= 0)
        color = graph.Call(main, "LoadVertexColor", {NodeValue{input, colorInput}});
    else
    {
        RecordFFValueD3D11(record, kShaderVecFFColor, kFFOffsetColor);
        color = graph.Call(main, "LoadVertexColorUniform");
    }
    NodeValue eyePosition, normal, viewDirection, reflection;
    if (needs.eyePosition)
        eyePosition = graph.Call(main, "LoadEyePos", {vertex});
    if (needs.normal)
        normal = graph.Call(main, "LoadEyeNormal", {NodeValue{input, normalInput}});
    // The light functions take a view direction even when the state needs none, so zero stands in;
    // an empty value would fail the graph.
    viewDirection = needs.viewDirection ? graph.Call(main, "LoadViewDir", {eyePosition}) : graph.Call(main, "LoadZero");
    if (needs.reflection)
        reflection = graph.Call(main, "LoadEyeRefl", {viewDirection, normal});

    NodeValue specular;
    if (state.lightingEnabled)
    {
        // Mode 2 lets the vertex colour replace the material's ambient and diffuse, mode 1 its
        // emission. In other modes all three come from the constant block.
        const NodeValue ambient = state.colorMaterial == 2 ? color : graph.Call(main, "LoadAmbientColor");
        const NodeValue diffuse = state.colorMaterial == 2 ? color : graph.Call(main, "LoadDiffuseColor");
        const NodeValue emission = state.colorMaterial == 1 ? color : graph.Call(main, "LoadEmissionColor");
        RecordFFValueD3D11(record, kShaderVecLightModelAmbient, kFFOffsetAmbient);
        RecordFFValueD3D11(record, 111, kFFOffsetMatAmbient);
        RecordFFValueD3D11(record, 112, kFFOffsetMatDiffuse);
        RecordFFValueD3D11(record, 113, kFFOffsetMatSpecular);
        RecordFFValueD3D11(record, 110, kFFOffsetMatEmission);
        // The sum of light starts from emission and ambient; the spot light function then receives
        // it as its last argument.
        NodeValue lightColor = graph.Call(main, "InitLightColor", {emission, ambient});
        specular = graph.Call(main, "LoadZero");
        // The limit of 8 also keeps the name below valid, because the count is appended as a
        // single digit.
        const int lights = state.lightCount < 0 ? 0 : state.lightCount > 8 ? 8 : state.lightCount;
        if (lights > 0)
        {
            // The light count is part of the name: three lights with specular call
            // ComputeSpotLightSpec3, which handles all three in one call.
            const NodeValue spot =
                graph.Call(main, std::string(state.specularEnabled ? "ComputeSpotLightSpec" : "ComputeSpotLight") +
                                     char('0' + lights),
                           {eyePosition, normal, viewDirection, diffuse, specular, lightColor});
            // The call has two results: its return value is the light colour, and argument 4, the
            // specular sum passed in, is read back from the node.
            specular = graph.Call(main, "Load3", {NodeValue{spot.node, 4}});
            lightColor = spot;
            for (int i = 0; i < lights; ++i)
            {
                // Each light takes one 16-byte register per array, so light 2 has its position 32
                // bytes after the first.
                RecordFFValueD3D11(record, kShaderVecLight0Position + i, kFFOffsetLightPosition + 16 * i);
                RecordFFValueD3D11(record, kShaderVecLight0Atten + i, kFFOffsetLightAtten + 16 * i);
                RecordFFValueD3D11(record, kShaderVecLight0Diffuse + i, kFFOffsetLightColor + 16 * i);
                RecordFFValueD3D11(record, kShaderVecLight0SpotDirection + i, kFFOffsetSpotDirection + 16 * i);
            }
        }
        color = graph.Call(main, "LoadLightingColor", {lightColor, diffuse});
        if (state.specularEnabled)
            specular = graph.Call(main, "ModulateSpec", {specular});
    }
    // Applied with or without lighting, so the colour is held to 0-1 before it is interpolated.
    color = graph.Call(main, "Saturate4", {color});
    if (needs.specular)
        specular = graph.Call(main, "Saturate3", {specular});

    NodeValue uv[8];
    for (int unit = 0; unit < units; ++unit)
    {
        // Codes 0-7 take a vertex UV set, 8 the sphere map of the reflection, 9 the untransformed
        // vertex, 10 the eye position, 11 the reflection and 12 the normal. The eye-space ones
        // rely on GetFFVertexNeedsD3D11 having asked for them.
        const int code = state.GetTexSource(unit);
        NodeValue source;
        if (code < 8)
            source = NodeValue{input, uvInput[code]};
        else if (code == 9)
            source = vertex;
        else if (code == 8)
            source = graph.Call(main, "UVSphereMap", {reflection});
        else if (code == 10)
            source = graph.Call(main, "Float3to4", {eyePosition});
        else if (code == 11)
            source = graph.Call(main, "Float3to4", {reflection});
        else if (code == 12)
            source = graph.Call(main, "Float3to4", {normal});
        if (!source)
            continue;  // codes 13-15: the output reads zero
        // Units 4-7 have no matrix in the block: nothing is recorded for them.
        if (unit < kFFMatrixUnits)
            RecordFFMatrixD3D11(layout, kTextureMatrixNames[unit], kFFOffsetTextureMatrix + 64 * unit);
        uv[unit] = graph.Call(main, "MultiplyUV" + std::to_string(unit), {source});
    }
    NodeValue fog;
    if (needs.fog)
    {
        RecordFFValueD3D11(record, kShaderVecFogParamsGLES, kFFOffsetFogParams);
        static const char* const kFog[3] = {"FogLinear", "FogExp", "FogExp2"};
        // The mode is clamped to 1-3 before indexing: 0 gives FogLinear, 2 gives FogExp and 5
        // gives FogExp2.
        fog = graph.Call(main, kFog[std::min(std::max(state.fogMode, 1), 3) - 1], {eyePosition});
    }
    RecordFFMatrixD3D11(layout, "glstate_matrix_mvp", kFFOffsetMVP);
    const NodeValue position = graph.Call(main, "TransformVertex", {vertex});

    // The pixel builder declares the same list in the same order without the position, which comes
    // last here so that the pixel inputs match the start of these outputs. Change both together.
    std::vector<D3D11_PARAMETER_DESC> outputs;
    outputs.push_back(Parameter("ocolor", "COLOR0", 4));
    if (needs.specular)
        outputs.push_back(Parameter("ospec", "COLOR1", 3));
    for (int unit = 0; unit < units; ++unit)
        outputs.push_back(Parameter(kOutUVNames[unit], kTexCoordSemantics[unit], 4));
    if (needs.fog)
        outputs.push_back(Parameter("ofog", "FOG0", 1));
    outputs.push_back(Parameter("overtex", "SV_POSITION", 4));
    const NodeValue output{graph.Signature(false, outputs), 0};
    // Follows the order of the pushes above. With specular, two units and fog, colour is 0,
    // specular 1, coordinates 2 and 3, fog 4 and position 5.
    int next = 0;
    graph.Pass(color, output, next++);
    if (needs.specular)
        graph.Pass(specular, output, next++);
    // The index advances for each unit, even one without a source. Such a unit still has a
    // declared output, so it gets a zero, with the swizzle repeating z to fill the fourth
    // component.
    for (int unit = 0; unit < units; ++unit, ++next)
        if (uv[unit])
            graph.Pass(uv[unit], output, next);
        else
            graph.Pass(graph.Call(main, "LoadZero"), output, next, "xyzz");
    if (needs.fog)
        graph.Pass(fog, output, next++);
    graph.Pass(position, output, next++);
    // Catches any failed call, signature or connection since the start; the builder's destructor
    // then releases the nodes and the graph.
    if (graph.Failed())
        return nullptr;
    return LinkGraph(graph, {linker.vertexInstance}, true, outSize);
}

// Chains one running colour through the units' combiners, then alpha test, specular and fog.
// Returns null with size 0 if a needed library is absent or the graph fails.
uint8_t* BuildFFPixelShaderLinked(const FixedFunctionStateD3D11& state, FixedFunctionProgramD3D11& program,
                                  size_t* outSize)
{
    *outSize = 0;
    FFStageRecordD3D11& record = program.pixel;
    ID3D11FunctionLinkingGraph* created = StartGraph(record, "ZarvoFFPixel", kFFPixelBlockSize);
    if (!created)
        return nullptr;
    FFShaderLinkerD3D11& linker = Linker();
    GraphBuilder graph(created);
    ID3D11Module* main = linker.main;
    const FFVertexNeedsD3D11 needs = GetFFVertexNeedsD3D11(state);
    const int units = UnitCount(state);

    std::vector<D3D11_PARAMETER_DESC> inputs;
    inputs.push_back(Parameter("icolor", "COLOR0", 4));
    int specularInput = -1, fogInput = -1, uvInput[8] = {};
    if (needs.specular)
    {
        specularInput = int(inputs.size());
        inputs.push_back(Parameter("ispec", "COLOR1", 3));
    }
    // Each unit has its own interpolated coordinate here, even when several units read the same
    // vertex UV set.
    for (int unit = 0; unit < units; ++unit)
    {
        uvInput[unit] = int(inputs.size());
        inputs.push_back(Parameter(kUVNames[unit], kTexCoordSemantics[unit], 4));
    }
    if (needs.fog)
    {
        fogInput = int(inputs.size());
        inputs.push_back(Parameter("ifog", "FOG0", 1));
    }
    ID3D11LinkingNode* input = graph.Signature(true, inputs);

    std::vector<ID3D11ModuleInstance*> libraries;
    NodeValue running;
    // Without texture units no combiner runs, so the interpolated colour goes straight on to the
    // later steps.
    if (units == 0)
        running = graph.Call(main, "LoadVertexColor", {NodeValue{input, 0}});
    for (int unit = 0; unit < units; ++unit)
    {
        const uint32_t bit = 1u << unit;
        // When several bits are set for a unit, 3D wins over cube and cube over projected. A cube
        // map on unit 2 gives kind 3 and index 3 x 8 + 2 = 26.
        const int kind = (state.texUnit3D & bit) ? 2 : (state.texUnitCube & bit) ? 3 : (state.texUnitProjected & bit) ? 1 : 0;
        const int index = kind * kFFMaxUnits + unit;
        if (!linker.samplingInstances[index])
            return nullptr;  // its library did not load: the generator serves
        // The graph call below names the function through the module, while the linker needs the
        // matching instance, which carries the slot bindings.
        libraries.push_back(linker.samplingInstances[index]);
        const NodeValue texture =
            graph.Call(linker.samplingModules[index], "LoadTex" + std::to_string(unit), {NodeValue{input, uvInput[unit]}});
        const uint32_t colorWord = state.texUnitColorCombiner[unit];
        const uint32_t alphaWord = state.texUnitAlphaCombiner[unit];
        int colorOperation = 0, sources[3], modifiers[3], scale;
        // Only the operation is used here; BuildFFCombinerNode decodes the word again for the
        // rest.
        DecodeTextureCombiner(colorWord, colorOperation, sources, modifiers, scale, true);
        bool constantUsed;
        NodeValue combined;
        // A dot3 colour leaves the alpha to its own result.
        if (colorWord == alphaWord || colorOperation == 6 || colorOperation == 7)
            constantUsed = BuildFFCombinerNode(unit, colorWord, 0, graph, input, running, texture, combined);
        else
        {
            NodeValue alpha;
            constantUsed = BuildFFCombinerNode(unit, colorWord, 1, graph, input, running, texture, combined);
            // The call stands left of the || on purpose: the other way round, a colour combiner
            // that used the constant would skip building the alpha combiner.
            constantUsed = BuildFFCombinerNode(unit, alphaWord, 2, graph, input, running, texture, alpha) || constantUsed;
            // Alpha is empty when its word holds a dot3 operation; the colour result then keeps
            // its own alpha.
            if (alpha)
                combined = graph.Call(main, "CombineAlpha", {combined, alpha});
        }
        // Recorded only when a combiner read it, at 16 bytes per unit: unit 3 is 48 bytes in.
        if (constantUsed)
            RecordFFValueD3D11(record, 102 + unit, kFFOffsetTextureEnvColor + 16 * unit);
        running = combined;
    }
    // Modes 1-7 pick entries 0-6 of the name table; other values add no test. It runs before
    // specular and fog, so it sees the alpha the combiners left.
    if (state.alphaTest >= 1 && state.alphaTest <= 7)
    {
        RecordFFValueD3D11(record, kShaderVecAlphaTestReference, kFFOffsetAlphaReference, 4);
        running = graph.Call(main, kFFAlphaTestFunctionNames[state.alphaTest - 1], {running});
    }
    if (needs.specular)
        running = graph.Call(main, "AddSpec", {running, NodeValue{input, specularInput}});
    if (needs.fog)
    {
        RecordFFValueD3D11(record, kShaderVecFogColorGLES, kFFOffsetFogColor);
        running = graph.Call(main, "ApplyFog", {running, NodeValue{input, fogInput}});
    }
    const NodeValue output{graph.Signature(false, {Parameter("ocolor", "SV_Target", 4)}), 0};
    graph.Pass(running, output, 0);
    if (graph.Failed())
        return nullptr;
    // Supplies the main library's functions with the pixel block bound. The sampling instances of
    // the units in use are already in the list.
    libraries.push_back(linker.pixelInstance);
    return LinkGraph(graph, libraries, false, outSize);
}
