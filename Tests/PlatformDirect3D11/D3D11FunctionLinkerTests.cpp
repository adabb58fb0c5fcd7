// The shader linker layer: libraries read back from their chunks, graphs
// checked and linked by inlining, refusals answered with text, and the
// library found by its name only while it is available.

#include "Platform/Direct3D11/D3D11FunctionLinker.h"
#include "Platform/Windows/WinShell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Builds a small shader library in memory, packs it into a chunked container, loads it through the
// linker's own entry points and checks what linking gives back. TestLibrary makes the bodies,
// Container serialises them, and Linkage holds the module, the library instance and the graph that
// a test wires up. A test adds its calls and the output signature before the passes that use them,
// because a pass needs the nodes at both of its ends. Link turns the graph into a parsed
// D3DLinkedProgram or an error text. The last two tests work without Linkage, on damaged bytes and
// on the library's on and off switch.
void PutWord(std::vector<uint8_t>& out, uint32_t value)
{
    // Lowest byte first whatever the host's order: 0x43425844 goes out as 44 58 42 43, the letters
    // DXBC.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A container of the library's chunks (the checksum is left zero: the loader
// checks bounds, not sums).
std::vector<uint8_t> Container(const D3DLibrary& library)
{
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> chunks;
    // The header gets the first chunk and each function one of its own, so the test library makes
    // four.
    chunks.emplace_back(kD3DFourCC_LIBH, SerializeD3DLibraryHeader(library));
    for (const D3DLibraryFunction& function : library.functions)
        chunks.emplace_back(kD3DFourCC_LIBF, SerializeD3DLibraryFunction(function));
    std::vector<uint8_t> out;
    PutWord(out, 0x43425844u);
    for (int i = 0; i < 5; ++i)
        PutWord(out, i == 4 ? 1 : 0);
    // The size is not known yet, so a zero holds its place at byte 24 and is written over at the
    // end.
    const size_t totalAt = out.size();
    PutWord(out, 0);
    PutWord(out, uint32_t(chunks.size()));
    // Offsets count from the start of the container: 32 bytes of fixed header, then one word per
    // chunk. With four chunks the first starts at 32 + 16 = 48.
    size_t offset = 32 + 4 * chunks.size();
    for (const auto& chunk : chunks)
    {
        PutWord(out, uint32_t(offset));
        // The 8 bytes are the tag and the length ahead of the data. The sum has to match what the
        // second loop writes, or later offsets point into the wrong chunk.
        offset += 8 + chunk.second.size();
    }
    for (const auto& chunk : chunks)
    {
        PutWord(out, chunk.first);
        PutWord(out, uint32_t(chunk.second.size()));
        out.insert(out.end(), chunk.second.begin(), chunk.second.end());
    }
    const uint32_t total = uint32_t(out.size());
    std::memcpy(out.data() + totalAt, &total, 4);
    return out;
}

// The third argument is a write mask for a destination and a swizzle for a source. The default
// 0xE4 is the swizzle xyzw, two bits a component from the lowest up (0, 1, 2, 3), so a destination
// has to pass a mask such as 0xF.
D3DLinkOperand Operand(char letter, int index, uint8_t maskOrSwizzle = 0xE4)
{
    D3DLinkOperand operand;
    operand.letter = letter;
    operand.index = index;
    operand.maskOrSwizzle = maskOrSwizzle;
    return operand;
}

D3DLinkOp Op(uint32_t opcode, D3DLinkOperand destination, std::vector<D3DLinkOperand> sources)
{
    D3DLinkOp op;
    op.opcode = opcode;
    op.destination = destination;
    // sourceCount is both the write index and the final count, so it has to start at zero.
    for (const D3DLinkOperand& source : sources)
        op.sources[op.sourceCount++] = source;
    return op;
}

constexpr uint32_t kAdd = 0, kMov = 54, kMul = 56;

// "Double" q = p0 + p0; "Scale" q = p0 x c1 (buffer "Block"); "Accumulate"
// p1 += p0 (p1 updated), q = p0 through a local.
D3DLibrary TestLibrary()
{
    D3DLibrary library;
    // Block takes 4 registers, the number the linked program reports for slot 0.
    library.constantBuffers = {{"Block", 4}};
    // Each parameter is a column count and a flag for whether the body updates it.
    D3DLibraryFunction twice{"Double", {{4, false}}, 4, -1, 0, {}};
    twice.ops.push_back(Op(kAdd, Operand('q', 0, 0xF), {Operand('p', 0), Operand('p', 0)}));
    D3DLibraryFunction scale{"Scale", {{4, false}}, 4, -1, 0, {}};
    scale.ops.push_back(Op(kMul, Operand('q', 0, 0xF), {Operand('p', 0), Operand('c', 1)}));
    D3DLibraryFunction accumulate{"Accumulate", {{4, false}, {4, true}}, 4, -1, 0, {}};
    // Swizzle 0x00 reads x four times, so the local is p0.xxxx and not a plain copy. The link test
    // uses this to see two swizzles combined.
    accumulate.ops.push_back(Op(kMov, Operand('r', 0, 0xF), {Operand('p', 0, 0x00)}));
    accumulate.ops.push_back(Op(kAdd, Operand('p', 1, 0xF), {Operand('p', 1), Operand('r', 0)}));
    // Reads p0 itself and not the local, so the result keeps all the components the caller passed.
    accumulate.ops.push_back(Op(kMov, Operand('q', 0, 0xF), {Operand('p', 0)}));
    // The damage test edits functions[0] and expects Double there, so the order counts.
    library.functions = {twice, scale, accumulate};
    return library;
}

// The descriptor keeps only the two string pointers, so the strings have to outlive it; the tests
// pass literals.
D3D11_PARAMETER_DESC Vector(const char* name, const char* semantic, UINT columns = 4)
{
    D3D11_PARAMETER_DESC parameter = {};
    parameter.Name = name;
    parameter.SemanticName = semantic;
    parameter.Type = D3D_SVT_FLOAT;
    parameter.Class = D3D_SVC_VECTOR;
    parameter.Rows = 1;
    parameter.Columns = columns;
    return parameter;
}

// What one link needs, set up to the point where the graph has its input node and no calls. It
// owns a reference to each interface it holds; tests use the nodes but do not release them.
struct Linkage
{
    pD3DLoadModule load = nullptr;
    pD3DCreateFunctionLinkingGraph createGraph = nullptr;
    pD3DCreateLinker createLinker = nullptr;
    ID3D11Module* module = nullptr;
    ID3D11ModuleInstance* library = nullptr;
    ID3D11FunctionLinkingGraph* graph = nullptr;
    ID3D11LinkingNode* input = nullptr;
    ID3D11LinkingNode* output = nullptr;
    std::vector<ID3D11LinkingNode*> calls;

    // Checks with EXPECT, since gtest's ASSERT macros return from the function and cannot be used
    // in a constructor. A failed step is reported but does not stop the ones after it.
    Linkage()
    {
        static const WCHAR kName[] = {'D', '3', 'D', 'C', 'o', 'm', 'p', 'i', 'l', 'e', 'r', '_', '4', '7', '.',
                                      'd', 'l', 'l', 0};
        HMODULE dll = LoadLibraryW(kName);
        EXPECT_NE(dll, nullptr);
        load = reinterpret_cast<pD3DLoadModule>(GetProcAddress(dll, "D3DLoadModule"));
        createGraph = reinterpret_cast<pD3DCreateFunctionLinkingGraph>(GetProcAddress(dll, "D3DCreateFunctionLinkingGraph"));
        createLinker = reinterpret_cast<pD3DCreateLinker>(GetProcAddress(dll, "D3DCreateLinker"));
        const std::vector<uint8_t> bytes = Container(TestLibrary());
        EXPECT_EQ(load(bytes.data(), bytes.size(), &module), S_OK);
        EXPECT_EQ(module->CreateInstance("", &library), S_OK);
        // Scale reads c1 from Block, and an instance without this binding is refused when it is
        // linked.
        EXPECT_EQ(library->BindConstantBufferByName("Block", 0, 0), S_OK);
        EXPECT_EQ(createGraph(0, &graph), S_OK);
        // Two inputs of four columns. The 3 in TEXCOORD3 is part of the name here and comes back
        // from the link as a semantic index.
        const D3D11_PARAMETER_DESC inputs[2] = {Vector("a", "POSITION"), Vector("b", "TEXCOORD3")};
        EXPECT_EQ(graph->SetInputSignature(inputs, 2, &input), S_OK);
    }
    ~Linkage()
    {
        for (ID3D11LinkingNode* node : calls)
            node->Release();
        // output stays null in a test that never calls Outputs, hence the check.
        for (IUnknown* object : std::initializer_list<IUnknown*>{input, output, graph, library, module})
            if (object)
                object->Release();
    }
    // Adds a call and keeps its node for the destructor to release. The graph takes a name the
    // library lacks: Triple gets a node here and is refused only in Link.
    ID3D11LinkingNode* Call(const char* name)
    {
        ID3D11LinkingNode* node = nullptr;
        EXPECT_EQ(graph->CallFunction("", module, name, &node), S_OK);
        calls.push_back(node);
        return node;
    }
    // Fills output, which is null until then, so passes to the output come later. Call it once per
    // Linkage: a second node would replace the first, and the destructor could no longer release
    // that one.
    void Outputs(std::vector<D3D11_PARAMETER_DESC> outputs)
    {
        EXPECT_EQ(graph->SetOutputSignature(outputs.data(), UINT(outputs.size()), &output), S_OK);
    }
    // The linked program, or the error text in error.
    bool Link(D3DLinkedProgram& program, std::string& error, const char* target = "vs_4_0", bool useLibrary = true)
    {
        // Two stages can refuse: the graph when it becomes an instance, and the linker when it
        // links that instance. Both end in false with the text in error, so a test need not know
        // which one answered.
        ID3D11ModuleInstance* instance = nullptr;
        ID3DBlob* errors = nullptr;
        if (FAILED(graph->CreateModuleInstance(&instance, &errors)))
        {
            // Copied into the string before the blob that owns the characters is released.
            error = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
            if (errors)
                errors->Release();
            return false;
        }
        ID3D11Linker* linker = nullptr;
        EXPECT_EQ(createLinker(&linker), S_OK);
        if (useLibrary)
            linker->UseLibrary(library);
        ID3DBlob* blob = nullptr;
        const HRESULT hr = linker->Link(instance, "main", target, 0, &blob, &errors);
        // Released before hr is looked at, so neither way out has to release them again.
        linker->Release();
        instance->Release();
        if (FAILED(hr))
        {
            EXPECT_EQ(blob, nullptr);
            error = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
            if (errors)
                errors->Release();
            return false;
        }
        EXPECT_EQ(ParseD3DLinkedProgram(blob->GetBufferPointer(), blob->GetBufferSize(), program), "");
        blob->Release();
        return true;
    }
};
} // namespace

// Inlined in call order, parameters read where their values live, locals and
// results in temporaries, the updated parameter passed on.
TEST(D3D11FunctionLinker, LinksByInliningTheCalledBodies)
{
    Linkage linkage;
    // These three calls fix the order of the inlined bodies; the passes only say where values come
    // from.
    ID3D11LinkingNode* twice = linkage.Call("Double");
    ID3D11LinkingNode* accumulate = linkage.Call("Accumulate");
    ID3D11LinkingNode* scale = linkage.Call("Scale");
    ASSERT_EQ(linkage.graph->PassValue(linkage.input, 0, twice, 0), S_OK);
    // Accumulate's p0 gets input 1 reversed. Components can be named with xyzw or with rgba.
    ASSERT_EQ(linkage.graph->PassValueWithSwizzle(linkage.input, 1, "wzyx", accumulate, 0, "rgba"), S_OK);
    // Index -1 names a call's return value, 0 and up its parameters.
    ASSERT_EQ(linkage.graph->PassValue(twice, -1, accumulate, 1), S_OK);
    // An updated parameter can be a source too, and then gives its value after the call.
    ASSERT_EQ(linkage.graph->PassValue(accumulate, 1, scale, 0), S_OK);
    linkage.Outputs({Vector("o", "SV_POSITION"), Vector("t", "TEXCOORD0", 3)});
    ASSERT_EQ(linkage.graph->PassValue(scale, -1, linkage.output, 0), S_OK);
    ASSERT_EQ(linkage.graph->PassValueWithSwizzle(accumulate, -1, "xyz", linkage.output, 1, "xyz"), S_OK);
    D3DLinkedProgram program;
    std::string error;
    ASSERT_TRUE(linkage.Link(program, error)) << error;
    EXPECT_EQ(program.programType, 1);
    EXPECT_EQ(program.functions, (std::vector<std::string>{"Double", "Accumulate", "Scale"}));
    ASSERT_EQ(program.inputs.size(), 2u);
    EXPECT_EQ(program.inputs[1].semantic, "TEXCOORD");
    EXPECT_EQ(program.inputs[1].semanticIndex, 3);
    EXPECT_EQ(program.outputs[1].mask, 0x7);
    EXPECT_EQ(program.constantBuffers, std::vector<int>{4});
    // add r0, v0, v0 | mov r1, v0 (the copy of the updated parameter) ... then the outputs.
    ASSERT_EQ(program.ops.size(), 8u);
    // The eight operations are one for Double, a copy and three for Accumulate, one for Scale and
    // a move for each of the two outputs.
    const D3DLinkOp& add = program.ops[0];
    EXPECT_EQ(add.destination.letter, 'r');
    EXPECT_EQ(add.sources[0].letter, 'v');
    EXPECT_EQ(add.sources[0].index, 0);
    // Accumulate writes its p1, so it works on a copy and leaves the temporary with Double's
    // result alone.
    const D3DLinkOp& copy = program.ops[1];
    EXPECT_EQ(copy.opcode, kMov);
    EXPECT_EQ(copy.sources[0].index, add.destination.index) << "the updated parameter starts from Double's result";
    const D3DLinkOp& local = program.ops[2];
    EXPECT_EQ(local.sources[0].letter, 'v');
    EXPECT_EQ(local.sources[0].index, 1);
    // p0.xxxx asks four times for the first component of wzyx, which is w: a 3 in each two-bit
    // field makes 0xFF.
    EXPECT_EQ(local.sources[0].maskOrSwizzle, 0xFF) << "p0.xxxx through the pass's wzyx reads w";
    const D3DLinkOp& accumulateAdd = program.ops[3];
    EXPECT_EQ(accumulateAdd.destination.index, copy.destination.index);
    const D3DLinkOp& multiply = program.ops[5];
    EXPECT_EQ(multiply.sources[0].index, copy.destination.index) << "Scale reads the updated parameter";
    EXPECT_EQ(multiply.sources[1].letter, 'c');
    EXPECT_EQ(multiply.sources[1].index, 1) << "slot 0, register 1";
    EXPECT_EQ(program.ops[6].destination.letter, 'o');
    // From the lowest bits up 0xA4 holds 0, 1, 2, 2, so the fourth field repeats z.
    EXPECT_EQ(program.ops[7].sources[0].maskOrSwizzle, 0xA4) << "xyz repeats its last component";
    EXPECT_LE(program.temporaries, kD3DLinkTemporaries);
}

// What the linker refuses, each with its text.
TEST(D3D11FunctionLinker, RefusesGraphsItCannotLink)
{
    // One graph and the text it must produce. The build functions ignore what PassValue returns,
    // as it is Link's answer that is compared.
    struct Case
    {
        const char* name;
        std::function<void(Linkage&)> build;
        const char* target;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a function the library lacks",
         [](Linkage& l) {
             ID3D11LinkingNode* call = l.Call("Triple");
             l.graph->PassValue(l.input, 0, call, 0);
             l.Outputs({Vector("o", "SV_POSITION")});
             l.graph->PassValue(call, -1, l.output, 0);
         },
         "vs_4_0", "error: function 'Triple' is not in the library"},
        {"a parameter past the function's",
         [](Linkage& l) {
             ID3D11LinkingNode* call = l.Call("Double");
             l.graph->PassValue(l.input, 0, call, 0);
             // Double has parameter 0 alone, so this pass has nothing to feed.
             l.graph->PassValue(l.input, 1, call, 1);
             l.Outputs({Vector("o", "SV_POSITION")});
             l.graph->PassValue(call, -1, l.output, 0);
         },
         "vs_4_0", "error: 'Double' has no parameter 1"},
        {"columns that differ",
         [](Linkage& l) {
             ID3D11LinkingNode* call = l.Call("Double");
             // Three letters make a value of 3 columns, while Double's p0 has 4.
             l.graph->PassValueWithSwizzle(l.input, 0, "xyz", call, 0, "xyz");
             l.Outputs({Vector("o", "SV_POSITION")});
             l.graph->PassValue(call, -1, l.output, 0);
         },
         "vs_4_0", "error: a value of 3 columns is passed to a parameter of 4"},
        {"a parameter left unfed",
         [](Linkage& l) {
             ID3D11LinkingNode* call = l.Call("Double");
             l.Outputs({Vector("o", "SV_POSITION")});
             l.graph->PassValue(call, -1, l.output, 0);
         },
         "vs_4_0", "error: parameter 0 of 'Double' is not fed"},
        {"an output left unfed",
         [](Linkage& l) { l.Outputs({Vector("o", "SV_POSITION")}); }, "vs_4_0",
         "error: output 'SV_POSITION0' is not fed"},
        {"a value from a later call",
         [](Linkage& l) {
             ID3D11LinkingNode* first = l.Call("Double");
             ID3D11LinkingNode* second = l.Call("Double");
             // The first call would need the second one's result, but bodies are laid out in call
             // order, so that value does not exist yet.
             l.graph->PassValue(second, -1, first, 0);
             l.graph->PassValue(l.input, 0, second, 0);
             l.Outputs({Vector("o", "SV_POSITION")});
             l.graph->PassValue(first, -1, l.output, 0);
         },
         "vs_4_0", "error: 'Double' reads a value computed after it"},
        {"another target",
         [](Linkage& l) {
             // The graph is complete here, input straight to output, so the target is all there is
             // to refuse.
             l.Outputs({Vector("o", "SV_POSITION")});
             l.graph->PassValue(l.input, 0, l.output, 0);
         },
         "cs_5_0", "error: target 'cs_5_0' is not vs_4_0 or ps_4_0"},
        {"no output signature", [](Linkage&) {}, "vs_4_0", "error: the graph has no input or no output signature"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh Linkage for each case, so no node or signature carries over.
        Linkage linkage;
        c.build(linkage);
        D3DLinkedProgram program;
        std::string error;
        EXPECT_FALSE(linkage.Link(program, error, c.target));
        EXPECT_EQ(error, c.error);
    }
    // A library not given to the linker, and a buffer not bound.
    Linkage unused;
    // Scale is the one function that reads a constant buffer, which the second refusal below
    // depends on.
    ID3D11LinkingNode* call = unused.Call("Scale");
    unused.graph->PassValue(unused.input, 0, call, 0);
    unused.Outputs({Vector("o", "SV_POSITION")});
    unused.graph->PassValue(call, -1, unused.output, 0);
    D3DLinkedProgram program;
    std::string error;
    EXPECT_FALSE(unused.Link(program, error, "vs_4_0", false));
    EXPECT_EQ(error, "error: no library used for the module of 'Scale'");
    // A second instance of the same module, without the binding the constructor made.
    ID3D11ModuleInstance* unbound = nullptr;
    ASSERT_EQ(unused.module->CreateInstance("", &unbound), S_OK);
    // Link uses whatever instance library holds, so the swap puts the unbound one in its place.
    std::swap(unbound, unused.library);
    EXPECT_FALSE(unused.Link(program, error));
    EXPECT_EQ(error, "error: 'Scale' reads a constant buffer not bound");
    // Swapped back so that the unbound instance is released here and the bound one by the
    // destructor.
    std::swap(unbound, unused.library);
    unbound->Release();
    // Calls the graph refuses at once.
    ID3D11LinkingNode* node = nullptr;
    EXPECT_EQ(unused.graph->CallFunction("space", unused.module, "Double", &node), E_INVALIDARG);
    EXPECT_EQ(unused.graph->PassValueWithSwizzle(unused.input, 0, "xyzq", call, 0, "rgba"), E_INVALIDARG);
    // The output node cannot be the source of a pass.
    EXPECT_EQ(unused.graph->PassValue(unused.output, 0, call, 0), E_INVALIDARG);
    EXPECT_EQ(unused.library->BindConstantBufferByName("Missing", 0, 0), E_INVALIDARG);
}

// Damaged library bytes are refused, never read past.
TEST(D3D11FunctionLinker, RefusesDamagedLibraries)
{
    const std::vector<uint8_t> bytes = Container(TestLibrary());
    D3DLibrary library;
    ASSERT_EQ(ParseD3DLibrary(bytes.data(), bytes.size(), library), "");
    EXPECT_EQ(library.functions.size(), 3u);
    // Steps of 7 cut the container inside its header, its offset table and its chunks; the full
    // size is never among them.
    for (size_t size = 0; size < bytes.size(); size += 7)
        EXPECT_NE(ParseD3DLibrary(bytes.data(), size, library), "") << size;
    std::vector<uint8_t> damaged = bytes;
    damaged[0] = 'X';
    EXPECT_EQ(ParseD3DLibrary(damaged.data(), damaged.size(), library), "not a DXBC container");
    D3DLibrary wrong = TestLibrary();
    wrong.functions[0].ops[0].sources[0].letter = 'v';  // a library body has no inputs of its own
    // The serialiser writes the bad letter as it stands; the parser refuses it and names the
    // function.
    const std::vector<uint8_t> odd = Container(wrong);
    EXPECT_EQ(ParseD3DLibrary(odd.data(), odd.size(), library), "bad operand in Double");
    D3DLinkedProgram program;
    // An intact container of the wrong kind is refused as well.
    EXPECT_EQ(ParseD3DLinkedProgram(bytes.data(), bytes.size(), program), "not a linked program");
}

// The library is found by its name only, and not while switched off.
TEST(D3D11FunctionLinker, TheLibraryIsFoundByItsNameWhileAvailable)
{
    // Lower case here and capitals in Linkage: the name is found either way.
    static const WCHAR kName[] = {'d', '3', 'd', 'c', 'o', 'm', 'p', 'i', 'l', 'e', 'r', '_', '4', '7', '.',
                                  'd', 'l', 'l', 0};
    static const WCHAR kPath[] = {'C', ':', '\\', 'd', '3', 'd', 'c', 'o', 'm', 'p', 'i', 'l', 'e', 'r', '_',
                                  '4', '7', '.', 'd', 'l', 'l', 0};
    EXPECT_NE(LoadLibraryW(kName), nullptr);
    EXPECT_EQ(LoadLibraryW(kPath), nullptr);
    // The switch is shared with the other tests, so it is turned on again below; left off, a later
    // Linkage could not load the library.
    SetD3DCompilerLibraryAvailable(false);
    EXPECT_EQ(LoadLibraryW(kName), nullptr);
    SetD3DCompilerLibraryAvailable(true);
    HMODULE module = LoadLibraryW(kName);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "D3DCreateLinker"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "D3DCompile"), nullptr);
}
