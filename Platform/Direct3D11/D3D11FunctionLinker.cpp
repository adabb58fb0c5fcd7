/*
 * Links shader functions from precompiled libraries into one flat instruction list and converts
 * libraries and linked programs to and from bytes. A client loads a library into a Module, binds
 * its resource slots through a ModuleInstance, and describes the data flow in a LinkingGraph of
 * nodes and passes. Linker::Link hands the graph the library instances it was given; the graph
 * resolves the calls, inlines their bodies with rewritten operands, packs the temporaries and
 * returns a program that is serialized into a Blob. Signatures must be set before the graph is
 * instanced, and libraries must be bound and registered before linking. Parsers and serializers
 * must keep the same field order, and LookupD3DCompilerExport gives out the entry points by name.
 */
#include "Platform/Direct3D11/D3D11FunctionLinker.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>

namespace
{
// ---- Bytes: little-endian words, strings as a length and their bytes.

class WordWriter
{
public:
    // Bytes go out lowest first whatever the host's own order, so 0x0102 becomes 02 01 00 00.
    // WordReader::Word reassembles them the same way.
    void Word(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
    }
    void Float(float value)
    {
        // The bit pattern is copied rather than converted, so a float comes back from
        // WordReader::Float bit for bit, fractions and special values included.
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        Word(bits);
    }
    // There is no terminator and no padding after the text, so whatever follows a string may start
    // at an unaligned offset. WordReader copes because it assembles words byte by byte.
    void String(const std::string& text)
    {
        Word(uint32_t(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    std::vector<uint8_t> bytes;
};

// A bounds-checked cursor over bytes it does not own, so the buffer must outlive the reader and
// its copies. The position stays at or below the size, which keeps the subtraction in Left and in
// the length checks from wrapping.
class WordReader
{
public:
    WordReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Word(uint32_t& value)
    {
        if (m_Size - m_At < 4 || m_At > m_Size)
            return Fail();
        value = uint32_t(m_Data[m_At]) | uint32_t(m_Data[m_At + 1]) << 8 | uint32_t(m_Data[m_At + 2]) << 16 |
                uint32_t(m_Data[m_At + 3]) << 24;
        m_At += 4;
        return true;
    }
    // Reads a word as signed and accepts it only within low to high, both included. A stored
    // 0xFFFFFFFF comes back as -1, which is how an absent texture slot survives the round trip. On
    // failure the value is left as it was.
    bool Int(int& value, int low, int high)
    {
        uint32_t word;
        if (!Word(word))
            return false;
        const int32_t signedWord = int32_t(word);
        if (signedWord < low || signedWord > high)
            return Fail();
        value = signedWord;
        return true;
    }
    bool Float(float& value)
    {
        uint32_t bits;
        if (!Word(bits))
            return false;
        std::memcpy(&value, &bits, 4);
        return true;
    }
    // The length is checked against both the limit and the bytes that remain before anything is
    // copied, so a huge length in damaged data causes neither a large allocation nor a read past
    // the end.
    bool String(std::string& text, size_t limit = 256)
    {
        uint32_t length;
        if (!Word(length))
            return false;
        if (length > limit || length > m_Size - m_At)
            return Fail();
        text.assign(reinterpret_cast<const char*>(m_Data + m_At), length);
        m_At += length;
        return true;
    }
    size_t Left() const { return m_Size - m_At; }
    bool Failed() const { return m_Failed; }

private:
    // Failure is sticky: with the position moved to the end, later reads of a word, and so of
    // anything built on one, fail too. A caller may therefore skip the result of several reads and
    // test just the last of them.
    bool Fail()
    {
        m_Failed = true;
        m_At = m_Size;
        return false;
    }
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
    bool m_Failed = false;
};

// Written at the start of the library header. ParseD3DLibrary refuses a different number, so a
// change of the header, function or instruction layout has to raise it.
constexpr uint32_t kLibraryVersion = 1;
constexpr uint32_t kLinkedMagic = 0x4B4E4C5Au;  // "ZLNK"
// Caps what a count read from bytes can make the parsers allocate. It bounds instruction lists and
// also the list of function names in a linked program.
constexpr size_t kMaxOps = 4096;
constexpr size_t kMaxFunctions = 1024;

// The union of the letters used in library bodies and in linked programs; the two parsers narrow
// it further. The test against zero is needed because strchr also finds the terminating null of
// its string.
bool IsOperandLetter(char letter)
{
    return std::strchr("pqrcltsvo", letter) != nullptr && letter != 0;
}

void WriteOperand(WordWriter& out, const D3DLinkOperand& operand)
{
    out.Word(uint32_t(uint8_t(operand.letter)));
    out.Word(uint32_t(operand.index));
    // The low eight bits hold the mask or swizzle and bit 8 the negation, so a negated operand
    // with swizzle 0xE4 is stored as 0x1E4.
    out.Word(uint32_t(operand.maskOrSwizzle) | (operand.negate ? 0x100u : 0u));
    for (float v : operand.value)
        out.Float(v);
}

bool ReadOperand(WordReader& in, D3DLinkOperand& operand)
{
    uint32_t letter, flags;
    // The range test comes before the narrowing to char, otherwise a word such as 0x170 would lose
    // its upper bits and pass as the letter p.
    if (!in.Word(letter) || letter > 127 || !IsOperandLetter(char(letter)))
        return false;
    operand.letter = char(letter);
    // Indices are refused when negative, so later code can compare them with an upper limit alone
    // and use them as vector positions.
    if (!in.Int(operand.index, 0, 0x7FFFFFFF) || !in.Word(flags) || flags > 0x1FF)
        return false;
    operand.maskOrSwizzle = uint8_t(flags);
    operand.negate = (flags & 0x100) != 0;
    for (float& v : operand.value)
        if (!in.Float(v))
            return false;
    return true;
}

void WriteOps(WordWriter& out, const std::vector<D3DLinkOp>& ops)
{
    out.Word(uint32_t(ops.size()));
    for (const D3DLinkOp& op : ops)
    {
        out.Word(op.opcode);
        out.Word(op.opcode2x);
        // Three fields share one word: saturate in bit 0, sides from bit 8 and the source count
        // from bit 16. A saturated op with sides 3 and two sources gives 0x20301.
        out.Word(uint32_t(op.saturate) | uint32_t(op.sides) << 8 | uint32_t(op.sourceCount) << 16);
        WriteOperand(out, op.destination);
        // Just the used sources are written, so the size of an op varies and ReadOps must know the
        // source count before it reads the operands.
        for (int i = 0; i < op.sourceCount; ++i)
            WriteOperand(out, op.sources[i]);
    }
}

bool ReadOps(WordReader& in, std::vector<D3DLinkOp>& ops)
{
    uint32_t count;
    // An op takes at least twelve bytes for its first three words alone, so a count above a
    // twelfth of the remaining bytes cannot be genuine. Refusing it here keeps the resize below in
    // proportion to the input.
    if (!in.Word(count) || count > kMaxOps || count > in.Left() / 12)
        return false;
    ops.resize(count);
    for (D3DLinkOp& op : ops)
    {
        uint32_t flags;
        if (!in.Word(op.opcode) || op.opcode > 0x7FF || !in.Word(op.opcode2x) || !in.Word(flags))
            return false;
        op.saturate = (flags & 1) != 0;
        op.sides = uint8_t(flags >> 8);
        op.sourceCount = uint8_t(flags >> 16);
        // The mask 0x3FF01 leaves bit 0, the sides byte and two bits of source count; a set bit
        // elsewhere is refused. The limit of three sources matters beyond this function, since the
        // operand loops index sources by this count.
        if ((flags & ~0x3FF01u) != 0 || op.sides < 1 || op.sides > 3 || op.sourceCount > 3)
            return false;
        if (!ReadOperand(in, op.destination))
            return false;
        for (int i = 0; i < op.sourceCount; ++i)
            if (!ReadOperand(in, op.sources[i]))
                return false;
    }
    return true;
}

// ---- A minimal container walk (the engine's own writer makes the containers).

bool WalkContainer(const uint8_t* bytes, size_t size, std::vector<std::pair<uint32_t, WordReader>>& chunks,
                   std::string& fault)
{
    // The header is read from the whole buffer, while chunks are measured against the total size
    // the header declares, which may be smaller than the buffer but not larger.
    WordReader header(bytes, size);
    uint32_t magic = 0, word = 0, total = 0, count = 0;
    if (!header.Word(magic) || magic != 0x43425844u)
        return fault = "not a DXBC container", false;
    // The results of these reads can be ignored because a failed reader stays failed, so a header
    // cut short here is caught when the total size is read.
    for (int i = 0; i < 4; ++i)
        header.Word(word);  // the checksum
    header.Word(word);      // version
    // The chunk count allows one library header plus the largest permitted number of functions.
    if (!header.Word(total) || total > size || !header.Word(count) || count > kMaxFunctions + 1)
        return fault = "container header out of bounds", false;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t offset;
        // The offset is compared with the total first, so the subtraction cannot wrap. Requiring
        // eight bytes guarantees that the chunk's code and length can be read below without a
        // check.
        if (!header.Word(offset) || offset > total || total - offset < 8)
            return fault = "chunk outside the container", false;
        WordReader chunk(bytes + offset, total - offset);
        uint32_t fourCC, length;
        chunk.Word(fourCC);
        chunk.Word(length);
        if (length > total - offset - 8)
            return fault = "chunk outside the container", false;
        // The stored reader covers the chunk's payload alone, so a parser that runs too far fails
        // at the end of its own chunk instead of reading into the next one. The readers point into
        // the caller's bytes.
        chunks.emplace_back(fourCC, WordReader(bytes + offset + 8, length));
    }
    if (header.Failed())
        return fault = "container header out of bounds", false;
    return true;
}

// ---- COM objects

template <class Interface>
class Counted : public Interface
{
public:
    // Other interfaces are refused whatever identifier is asked for, and the output is cleared so
    // that the caller is not left with a stale pointer. The classes here recognise each other's
    // objects with dynamic_cast instead.
    HRESULT QueryInterface(REFIID, void** object) override
    {
        if (object)
            *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_References; }
    ULONG Release() override
    {
        // The decremented count is kept in a local because the object may be gone after the
        // delete. Reading the member again for the return value would touch freed memory.
        const ULONG left = --m_References;
        if (left == 0)
            delete this;
        return left;
    }
    // Has to be virtual, since Release deletes through this base and the derived classes own
    // vectors, shared libraries and references that need their own destructors.
    virtual ~Counted() = default;

private:
    // A new object starts with one reference, which belongs to whoever created it. Handing out a
    // second pointer therefore needs an AddRef, while returning a fresh object does not.
    std::atomic<ULONG> m_References{1};
};

class Blob final : public Counted<ID3DBlob>
{
public:
    explicit Blob(std::vector<uint8_t> bytes) : m_Bytes(std::move(bytes)) {}
    // The terminating null is added so that the buffer can be read as a C string; the reported
    // size counts it, so three characters give a size of four.
    static Blob* FromText(const std::string& text)
    {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        return new Blob(std::move(bytes));
    }
    void* GetBufferPointer() override { return m_Bytes.data(); }
    SIZE_T GetBufferSize() override { return m_Bytes.size(); }

private:
    std::vector<uint8_t> m_Bytes;
};

class Module;
class LinkingGraph;

// Records where a library's resources go in the linked program, or stands for a graph when made by
// LinkingGraph. Exactly one of library and graph is set, and Linker tells the two uses apart by
// that.
class ModuleInstance final : public Counted<ID3D11ModuleInstance>
{
public:
    ModuleInstance(std::shared_ptr<const D3DLibrary> library, const Module* module, const LinkingGraph* graph)
        : library(std::move(library)), module(module), graph(graph)
    {
        // The parameter of the same name has been moved from by now, so the member must be reached
        // through this. The value -1 marks a buffer not yet bound, which Link refuses if a
        // function reads it.
        if (this->library)
            bufferSlots.assign(this->library->constantBuffers.size(), -1);
    }
    HRESULT BindConstantBufferByName(LPCSTR name, UINT slot, UINT offset) override
    {
        // Fourteen slots are accepted, 0 to 13, and a buffer can only be bound from its start,
        // because Link carries a slot number but has no place for an offset.
        if (!name || !library || slot > 13 || offset != 0)
            return E_INVALIDARG;
        for (size_t i = 0; i < library->constantBuffers.size(); ++i)
            if (library->constantBuffers[i].name == name)
            {
                bufferSlots[i] = int(slot);
                return S_OK;
            }
        return E_INVALIDARG;
    }
    HRESULT BindResource(UINT source, UINT destination, UINT count) override
    {
        return Bind(textureSlots, source, destination, count);
    }
    HRESULT BindSampler(UINT source, UINT destination, UINT count) override
    {
        return Bind(samplerSlots, source, destination, count);
    }

    std::shared_ptr<const D3DLibrary> library;  // null for a graph's own instance
    // Link compares this pointer with the one stored in a call node to pair calls with bindings;
    // it is not dereferenced and holds no reference.
    const Module* module;
    // Borrowed without a reference, and Linker::Link calls through it, so the graph must still be
    // alive when its instance is linked.
    const LinkingGraph* graph;
    std::vector<int> bufferSlots;
    std::map<int, int> textureSlots, samplerSlots;

private:
    static HRESULT Bind(std::map<int, int>& slots, UINT source, UINT destination, UINT count)
    {
        // Each number is bounded before the sums are tested, so the additions cannot wrap. Source
        // 126 with count 3 reaches 129 and is refused, while count 2 just fits.
        if (count == 0 || count > 128 || source > 127 || destination > 127 || source + count > 128 ||
            destination + count > 128)
            return E_INVALIDARG;
        // Binds a run of consecutive slots; source 2, destination 5 and count 2 map 2 to 5 and 3
        // to 6. Binding a source slot again replaces its earlier destination.
        for (UINT i = 0; i < count; ++i)
            slots[int(source + i)] = int(destination + i);
        return S_OK;
    }
};

class Module final : public Counted<ID3D11Module>
{
public:
    explicit Module(std::shared_ptr<const D3DLibrary> library) : library(std::move(library)) {}
    HRESULT CreateInstance(LPCSTR nameSpace, ID3D11ModuleInstance** instance) override
    {
        if (!instance)
            return E_POINTER;
        *instance = nullptr;
        if (nameSpace && *nameSpace)
            return E_INVALIDARG;  // the libraries have no namespaces
        *instance = new ModuleInstance(library, this, nullptr);
        return S_OK;
    }
    // Shared with instances and call nodes, so the parsed library stays alive for as long as one
    // of them needs it, even after the module is released.
    std::shared_ptr<const D3DLibrary> library;
};

// A handle for one end of a pass: the input signature, the output signature or one function call.
// The fields from order onward have meaning for calls only.
class LinkingNode final : public Counted<ID3D11LinkingNode>
{
public:
    enum Kind { kInput, kOutput, kCall };
    Kind kind = kCall;
    // Identifies the graph that made the node. LinkingGraph::Own compares it so that nodes of
    // another graph are refused.
    const LinkingGraph* graph = nullptr;
    int order = 0;  // calls: their place in call order
    std::shared_ptr<const D3DLibrary> library;  // the prototype module's
    const Module* module = nullptr;
    std::string function;
};

// One recorded edge of the graph. Both nodes are borrowed from m_Nodes, which keeps them alive as
// long as the graph; the parameter numbers are not checked until Link, when the functions are
// known.
struct Pass
{
    LinkingNode* source;
    // For a call, -1 means the return value and other numbers mean an inout parameter after the
    // call has updated it. For the input node it is the position in the signature.
    int sourceParameter;
    uint8_t swizzle;
    int sourceColumns;  // the swizzle's length
    LinkingNode* destination;
    int destinationParameter;
};

struct GraphParameter
{
    std::string semantic;
    int semanticIndex = 0;
    int columns = 4;
};

// Packs one to four component letters into two bits per component, lowest first, and reports how
// many letters there were. Letters of both naming sets may be mixed, and an unknown letter, a null
// or an empty text is refused.
bool ParseSwizzle(LPCSTR text, uint8_t& swizzle, int& length)
{
    if (!text)
        return false;
    length = int(std::strlen(text));
    if (length < 1 || length > 4)
        return false;
    int components[4] = {};
    for (int i = 0; i < length; ++i)
    {
        const char* at = std::strchr("xyzw", text[i]);
        const char* colour = std::strchr("rgba", text[i]);
        if (text[i] == 0 || (!at && !colour))
            return false;
        components[i] = at ? int(at - "xyzw") : int(colour - "rgba");
    }
    swizzle = 0;
    // The last component fills the unused positions. Components 0 and 1 with length 2 give 0, 1,
    // 1, 1, packed as 0x54.
    for (int i = 0; i < 4; ++i)
        swizzle |= uint8_t(components[i < length ? i : length - 1] << (2 * i));
    return true;
}

bool IsIdentityPrefix(LPCSTR text)
{
    // Accepts x, xy, xyz, xyzw and their colour forms, so a destination can be filled only from
    // its first component on. Longer text fails on the terminator of the constant, and the final
    // test refuses an empty text, which would otherwise match as a prefix of zero length.
    return text && (std::strncmp("rgba", text, std::strlen(text)) == 0 ||
                    std::strncmp("xyzw", text, std::strlen(text)) == 0) && *text;
}

uint8_t ColumnMask(int columns)
{
    // Sets one bit per column, so three columns give 8 - 1 = 7. The clamp keeps the result between
    // 1 and 15.
    return uint8_t((1u << std::clamp(columns, 1, 4)) - 1u);
}

class LinkingGraph final : public Counted<ID3D11FunctionLinkingGraph>
{
public:
    ~LinkingGraph() override
    {
        // Drops the graph's own reference only; a node the client still holds lives on until the
        // client releases it.
        for (LinkingNode* node : m_Nodes)
            node->Release();
    }
    HRESULT CreateModuleInstance(ID3D11ModuleInstance** instance, ID3DBlob** errors) override
    {
        if (errors)
            *errors = nullptr;
        if (!instance)
            return E_POINTER;
        *instance = nullptr;
        // Signatures cannot be removed once set, so an instance that passes this test still has
        // both when it is linked.
        if (!m_Input || !m_Output)
        {
            if (errors)
                *errors = Blob::FromText("error: the graph has no input or no output signature");
            return E_FAIL;
        }
        *instance = new ModuleInstance(nullptr, nullptr, this);
        return S_OK;
    }
    HRESULT SetInputSignature(const D3D11_PARAMETER_DESC* parameters, UINT count, ID3D11LinkingNode** node) override
    {
        return SetSignature(parameters, count, node, LinkingNode::kInput, m_Input, m_Inputs);
    }
    HRESULT SetOutputSignature(const D3D11_PARAMETER_DESC* parameters, UINT count, ID3D11LinkingNode** node) override
    {
        return SetSignature(parameters, count, node, LinkingNode::kOutput, m_Output, m_Outputs);
    }
    HRESULT CallFunction(LPCSTR nameSpace, ID3D11Module* module, LPCSTR name, ID3D11LinkingNode** node) override
    {
        if (!node)
            return E_POINTER;
        *node = nullptr;
        // The cast gives null both for a null module and for an implementation that is not ours,
        // so a single test covers the two.
        Module* prototype = dynamic_cast<Module*>(module);
        if (!prototype || !name || !*name || (nameSpace && *nameSpace) || m_Nodes.size() >= 4096)
            return E_INVALIDARG;
        LinkingNode* call = NewNode(LinkingNode::kCall);
        call->library = prototype->library;
        call->module = prototype;
        // The name is not looked up here. A function missing from the library is reported by Link,
        // which can return a text with it.
        call->function = name;
        // The position in m_Calls doubles as the execution order and as the index into Link's
        // per-call vectors, so calls must not be removed or reordered.
        call->order = int(m_Calls.size());
        m_Calls.push_back(call);
        // One reference stays with m_Nodes and this one goes to the caller, who must release it.
        call->AddRef();
        *node = call;
        return S_OK;
    }
    HRESULT PassValue(ID3D11LinkingNode* source, int sourceParameter, ID3D11LinkingNode* destination,
                      int destinationParameter) override
    {
        return PassValueWithSwizzle(source, sourceParameter, "xyzw", destination, destinationParameter, "xyzw");
    }
    HRESULT PassValueWithSwizzle(ID3D11LinkingNode* source, int sourceParameter, LPCSTR sourceSwizzle,
                                 ID3D11LinkingNode* destination, int destinationParameter,
                                 LPCSTR destinationSwizzle) override
    {
        LinkingNode* from = Own(source);
        LinkingNode* to = Own(destination);
        Pass pass{from, sourceParameter, 0, 0, to, destinationParameter};
        // A full swizzle says nothing about width: PassValue uses it for values of one to four
        // columns. Counting it as four would make Link refuse a two-column value passed to a
        // two-column parameter.
        const bool full = sourceSwizzle && (!std::strcmp(sourceSwizzle, "xyzw") || !std::strcmp(sourceSwizzle, "rgba"));
        // Values flow out of inputs and calls and into calls and outputs, so an output as source
        // and an input as destination are refused. Link relies on this when it treats a source
        // that is not the input as a call.
        if (!from || !to || from->kind == LinkingNode::kOutput || to->kind == LinkingNode::kInput ||
            !ParseSwizzle(sourceSwizzle, pass.swizzle, pass.sourceColumns) || !IsIdentityPrefix(destinationSwizzle) ||
            m_Passes.size() >= 16384)
            return E_INVALIDARG;
        if (full)
            pass.sourceColumns = 0;  // as many as the source has
        m_Passes.push_back(pass);
        return S_OK;
    }

    // The linked program, or the refusal's text.
    bool Link(const std::vector<const ModuleInstance*>& libraries, int programType, D3DLinkedProgram& program,
              std::string& error) const;

private:
    // The reference a new node is born with belongs to m_Nodes. Code that also hands the node to a
    // client must add another one.
    LinkingNode* NewNode(LinkingNode::Kind kind)
    {
        LinkingNode* node = new LinkingNode;
        node->kind = kind;
        node->graph = this;
        m_Nodes.push_back(node);
        return node;
    }
    LinkingNode* Own(ID3D11LinkingNode* node) const
    {
        LinkingNode* mine = dynamic_cast<LinkingNode*>(node);
        return mine && mine->graph == this ? mine : nullptr;
    }
    HRESULT SetSignature(const D3D11_PARAMETER_DESC* parameters, UINT count, ID3D11LinkingNode** node,
                         LinkingNode::Kind kind, LinkingNode*& slot, std::vector<GraphParameter>& list)
    {
        if (!node)
            return E_POINTER;
        *node = nullptr;
        // Each signature can be set once, since a filled slot refuses a second call. An empty
        // signature is allowed, and then the parameter pointer may be null.
        if (slot || count > 32 || (count && !parameters))
            return E_INVALIDARG;
        // Parameters are collected in a local list first, so a bad one in the middle leaves the
        // graph unchanged and the signature can still be set.
        std::vector<GraphParameter> read;
        for (UINT i = 0; i < count; ++i)
        {
            const D3D11_PARAMETER_DESC& p = parameters[i];
            // Accepts a single row of one to four floats, and a scalar only with one column, which
            // lets a parameter fit in one register.
            if (!p.SemanticName || p.Type != D3D_SVT_FLOAT || p.Rows != 1 || p.Columns < 1 || p.Columns > 4 ||
                (p.Class != D3D_SVC_VECTOR && p.Class != D3D_SVC_SCALAR) || (p.Class == D3D_SVC_SCALAR && p.Columns != 1))
                return E_INVALIDARG;
            GraphParameter parameter;
            std::string semantic = p.SemanticName;
            // Splits the trailing digits off the name: TEXCOORD12 becomes TEXCOORD with index 12,
            // and a name without digits gets index 0. A name that is empty or all digits is
            // refused, as are more than two digits.
            size_t digits = semantic.size();
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1])))
                --digits;
            if (digits == 0 || semantic.size() - digits > 2)
                return E_INVALIDARG;
            parameter.semanticIndex = digits < semantic.size() ? std::atoi(semantic.c_str() + digits) : 0;
            parameter.semantic = semantic.substr(0, digits);
            parameter.columns = int(p.Columns);
            read.push_back(parameter);
        }
        list = std::move(read);
        slot = NewNode(kind);
        slot->AddRef();
        *node = slot;
        return S_OK;
    }

    LinkingNode* m_Input = nullptr;
    LinkingNode* m_Output = nullptr;
    std::vector<GraphParameter> m_Inputs, m_Outputs;
    std::vector<LinkingNode*> m_Nodes;  // owned
    std::vector<LinkingNode*> m_Calls;
    std::vector<Pass> m_Passes;
};

// Where a value lives in the linked program: a register and the swizzle that reads it.
struct Value
{
    // Zero marks an empty entry. In Link, parameters that are not inout keep such an entry in the
    // updated list, and columnsOf has already refused passes that would read it.
    char letter = 0;
    int index = 0;
    int columns = 4;
};

uint8_t ComposeSwizzle(uint8_t outer, uint8_t inner)
{
    // inner applied to the register, outer to what inner reads
    uint8_t result = 0;
    // For each result component, outer picks a position and inner says which register component
    // sits there. With outer 0x1B, which reads w, z, y, x, and inner 0x54, which reads x, y, y, y,
    // the result is 0x15, reading y, y, y, x.
    for (int i = 0; i < 4; ++i)
    {
        const int component = (outer >> (2 * i)) & 3;
        result |= uint8_t(((inner >> (2 * component)) & 3) << (2 * i));
    }
    return result;
}

// Temporaries while linking are virtual, one per value, local and result;
// once every instruction is placed they share the physical ones by their
// live ranges (from the first instruction naming one to the last).
bool AllocateTemporaries(std::vector<D3DLinkOp>& ops, int virtuals, int& highest)
{
    // Sized by the number of virtual registers, so every r operand must carry an index below that
    // number. A register no instruction names keeps -1 and takes up no physical one.
    std::vector<int> first(size_t(virtuals), -1), last(size_t(virtuals), -1);
    for (size_t i = 0; i < ops.size(); ++i)
    {
        D3DLinkOperand* operands[4] = {&ops[i].destination, &ops[i].sources[0], &ops[i].sources[1], &ops[i].sources[2]};
        for (int n = 0; n <= ops[i].sourceCount; ++n)
            if (operands[n]->letter == 'r')
            {
                const size_t id = size_t(operands[n]->index);
                if (first[id] < 0)
                    first[id] = int(i);
                last[id] = int(i);
            }
    }
    std::vector<int> physical(size_t(virtuals), -1);
    int owner[kD3DLinkTemporaries];
    std::fill(owner, owner + kD3DLinkTemporaries, -1);
    highest = 0;
    for (size_t i = 0; i < ops.size(); ++i)
    {
        // A register is freed only after its last instruction has passed, so a destination does
        // not share with a source that is read for the last time in the same instruction.
        for (int& id : owner)
            if (id >= 0 && last[size_t(id)] < int(i))
                id = -1;
        D3DLinkOperand* operands[4] = {&ops[i].destination, &ops[i].sources[0], &ops[i].sources[1], &ops[i].sources[2]};
        for (int n = 0; n <= ops[i].sourceCount; ++n)
        {
            if (operands[n]->letter != 'r')
                continue;
            const size_t id = size_t(operands[n]->index);
            if (physical[id] < 0)
            {
                // Takes the lowest free register. With virtual 0 live over instructions 0 to 2,
                // virtual 1 over 1 to 3 and virtual 2 over 3 to 4, virtual 2 reuses register 0 and
                // highest ends at 2.
                int reg = 0;
                while (reg < kD3DLinkTemporaries && owner[reg] >= 0)
                    ++reg;
                if (reg == kD3DLinkTemporaries)
                    return false;
                owner[reg] = int(id);
                physical[id] = reg;
                // Despite its name this is a count, one more than the largest register used, which
                // is why ParseD3DLinkedProgram can use it as an exclusive limit.
                highest = std::max(highest, reg + 1);
            }
        }
    }
    // Renaming waits for a pass of its own because the loops above look up last and physical by
    // virtual number; rewriting operands there would mix the two numberings.
    for (D3DLinkOp& op : ops)
    {
        D3DLinkOperand* operands[4] = {&op.destination, &op.sources[0], &op.sources[1], &op.sources[2]};
        for (int n = 0; n <= op.sourceCount; ++n)
            if (operands[n]->letter == 'r')
                operands[n]->index = physical[size_t(operands[n]->index)];
    }
    return true;
}

bool LinkingGraph::Link(const std::vector<const ModuleInstance*>& libraries, int programType,
                        D3DLinkedProgram& program, std::string& error) const
{
    if (!m_Input || !m_Output)
        return error = "error: the graph has no input or no output signature", false;
    // Each call's function and the instance that binds its library.
    struct Resolved
    {
        const D3DLibraryFunction* function = nullptr;
        const ModuleInstance* instance = nullptr;
        std::vector<const Pass*> arguments;
    };
    // Indexed by call order. The vector keeps its size from here on, because the passes store
    // pointers into the argument lists inside it.
    std::vector<Resolved> calls(m_Calls.size());
    for (size_t i = 0; i < m_Calls.size(); ++i)
    {
        const LinkingNode* call = m_Calls[i];
        // The first registered instance of the module supplies the bindings; further instances of
        // the same module have no effect on this graph.
        for (const ModuleInstance* instance : libraries)
            if (instance->module == call->module)
            {
                calls[i].instance = instance;
                break;
            }
        if (!calls[i].instance)
            return error = "error: no library used for the module of '" + call->function + "'", false;
        // The search runs to the end, so of several functions with the same name the last one in
        // the library is used.
        for (const D3DLibraryFunction& function : call->library->functions)
            if (function.name == call->function)
                calls[i].function = &function;
        if (!calls[i].function)
            return error = "error: function '" + call->function + "' is not in the library", false;
        calls[i].arguments.assign(calls[i].function->parameters.size(), nullptr);
    }
    std::vector<const Pass*> outputs(m_Outputs.size(), nullptr);
    // Gives the width of a pass's source, or false if nothing can be read there. It uses the
    // functions resolved above, so it must not run before that loop. A call offers its return
    // value as -1 and its inout parameters, but not its plain inputs.
    auto columnsOf = [&](const LinkingNode* node, int parameter, int& columns) {
        if (node->kind == LinkingNode::kInput)
        {
            if (parameter < 0 || parameter >= int(m_Inputs.size()))
                return false;
            columns = m_Inputs[size_t(parameter)].columns;
            return true;
        }
        const D3DLibraryFunction& function = *calls[size_t(node->order)].function;
        if (parameter == -1)
            return columns = function.returnColumns, true;
        if (parameter < 0 || parameter >= int(function.parameters.size()) || !function.parameters[size_t(parameter)].inout)
            return false;
        columns = function.parameters[size_t(parameter)].columns;
        return true;
    };
    for (const Pass& pass : m_Passes)
    {
        int sourceColumns = 0, destinationColumns = 0;
        if (!columnsOf(pass.source, pass.sourceParameter, sourceColumns))
            return error = "error: a value is passed from a parameter that does not exist", false;
        const int passed = pass.sourceColumns ? pass.sourceColumns : sourceColumns;
        // Points at the place that records which pass feeds the destination. Outputs and call
        // arguments can then share the width and duplicate checks that follow.
        const Pass** slot = nullptr;
        if (pass.destination->kind == LinkingNode::kOutput)
        {
            if (pass.destinationParameter < 0 || pass.destinationParameter >= int(outputs.size()))
                return error = "error: a value is passed to an output that does not exist", false;
            destinationColumns = m_Outputs[size_t(pass.destinationParameter)].columns;
            slot = &outputs[size_t(pass.destinationParameter)];
        }
        else
        {
            Resolved& call = calls[size_t(pass.destination->order)];
            if (pass.destinationParameter < 0 || pass.destinationParameter >= int(call.arguments.size()))
                return error = "error: '" + call.function->name + "' has no parameter " +
                               std::to_string(pass.destinationParameter), false;
            // Calls run in the order they were added, with no sorting, so a value may come only
            // from an earlier call. Equal positions are refused too, since a call cannot feed
            // itself.
            if (pass.source->kind == LinkingNode::kCall && pass.source->order >= pass.destination->order)
                return error = "error: '" + call.function->name + "' reads a value computed after it", false;
            destinationColumns = call.function->parameters[size_t(pass.destinationParameter)].columns;
            slot = &call.arguments[size_t(pass.destinationParameter)];
        }
        // Widths must match exactly, with no widening or truncation. Passing xy to a three-column
        // parameter compares 2 with 3 and is refused.
        if (passed != destinationColumns)
            return error = "error: a value of " + std::to_string(passed) + " columns is passed to a parameter of " +
                           std::to_string(destinationColumns), false;
        if (*slot)
            return error = "error: a parameter is fed twice", false;
        *slot = &pass;
    }
    // Once every argument and output is known to be fed, the code below can dereference these
    // pointers without testing them.
    for (size_t i = 0; i < calls.size(); ++i)
        for (size_t k = 0; k < calls[i].arguments.size(); ++k)
            if (!calls[i].arguments[k])
                return error = "error: parameter " + std::to_string(k) + " of '" + calls[i].function->name +
                               "' is not fed", false;
    for (size_t k = 0; k < outputs.size(); ++k)
        if (!outputs[k])
            return error = "error: output '" + m_Outputs[k].semantic + std::to_string(m_Outputs[k].semanticIndex) +
                           "' is not fed", false;

    // Old contents are dropped here, after the graph checks. A refusal further down leaves the
    // program half filled, so callers must use it only when the result is true.
    program = D3DLinkedProgram();
    program.programType = programType;
    // A parameter's position in the signature becomes its register number, which is why valueOf
    // can use the pass's parameter number directly as a v index.
    for (size_t k = 0; k < m_Inputs.size(); ++k)
        program.inputs.push_back({m_Inputs[k].semantic, m_Inputs[k].semanticIndex, int(k), ColumnMask(m_Inputs[k].columns)});
    for (size_t k = 0; k < m_Outputs.size(); ++k)
        program.outputs.push_back(
            {m_Outputs[k].semantic, m_Outputs[k].semanticIndex, int(k), ColumnMask(m_Outputs[k].columns)});

    int virtuals = 0;
    auto newTemporary = [&virtuals] { return virtuals++; };
    std::vector<Value> results(calls.size());
    std::vector<std::vector<Value>> updated(calls.size());
    // Finds where a pass's value lives. It reads results and updated of an earlier call, which the
    // order check above guarantees have been filled by the time they are needed.
    auto valueOf = [&](const Pass* pass) {
        if (pass->source->kind == LinkingNode::kInput)
            return Value{'v', pass->sourceParameter, m_Inputs[size_t(pass->sourceParameter)].columns};
        const size_t order = size_t(pass->source->order);
        return pass->sourceParameter == -1 ? results[order] : updated[order][size_t(pass->sourceParameter)];
    };
    for (size_t i = 0; i < calls.size(); ++i)
    {
        const Resolved& call = calls[i];
        const D3DLibraryFunction& function = *call.function;
        program.functions.push_back(function.name);
        // Arguments: the passed value read through the pass's swizzle; an
        // updated parameter gets a register of its own.
        std::vector<Value> arguments(function.parameters.size());
        std::vector<uint8_t> swizzles(function.parameters.size());
        updated[i].resize(function.parameters.size());
        for (size_t k = 0; k < function.parameters.size(); ++k)
        {
            arguments[k] = valueOf(call.arguments[k]);
            swizzles[k] = call.arguments[k]->swizzle;
            if (function.parameters[k].inout)
            {
                // The function may write this parameter, but the source may be an input register
                // or a value that other calls also read. Copying it to a fresh temporary keeps
                // those writes from reaching the original.
                const int reg = newTemporary();
                D3DLinkOp copy;
                copy.opcode = 54;  // mov
                copy.sourceCount = 1;
                copy.destination = {'r', reg, ColumnMask(function.parameters[k].columns)};
                copy.sources[0] = {arguments[k].letter, arguments[k].index, swizzles[k]};
                program.ops.push_back(copy);
                arguments[k] = Value{'r', reg, function.parameters[k].columns};
                // The copy has already applied the pass's swizzle, so the body must read the new
                // register in plain order. 0xE4 is components 0, 1, 2, 3 in two bits each; keeping
                // the old swizzle would apply it twice.
                swizzles[k] = 0xE4;
                // Later passes from this parameter read the register the body writes to, and so
                // see the value after the call.
                updated[i][k] = arguments[k];
            }
        }
        const int result = newTemporary();
        results[i] = Value{'r', result, function.returnColumns};
        // Kept per call, so two calls of the same function get separate temporaries for the same
        // local number.
        std::map<int, int> locals;
        for (const D3DLinkOp& bodyOp : function.ops)
        {
            // Works on a copy, because the library is shared and the same body may be inlined
            // again with other arguments.
            D3DLinkOp op = bodyOp;
            D3DLinkOperand* operands[4] = {&op.destination, &op.sources[0], &op.sources[1], &op.sources[2]};
            for (int n = 0; n < 1 + op.sourceCount; ++n)
            {
                D3DLinkOperand& operand = *operands[n];
                const bool isDestination = n == 0;
                switch (operand.letter)
                {
                case 'p':
                {
                    if (operand.index >= int(arguments.size()))
                        return error = "error: '" + function.name + "' reads a parameter it does not have", false;
                    const size_t k = size_t(operand.index);
                    if (isDestination && !function.parameters[k].inout)
                        return error = "error: '" + function.name + "' writes an input parameter", false;
                    operand.letter = arguments[k].letter;
                    operand.index = arguments[k].index;
                    // The body's swizzle selects from the parameter as it sees it, so it is the
                    // outer one, and the pass's swizzle is applied to the register first. A
                    // destination holds a write mask instead and must stay as it is.
                    if (!isDestination)
                        operand.maskOrSwizzle = ComposeSwizzle(operand.maskOrSwizzle, swizzles[k]);
                    break;
                }
                case 'q':
                    operand.letter = 'r';
                    operand.index = result;
                    break;
                case 'r':
                {
                    auto found = locals.find(operand.index);
                    if (found == locals.end())
                    {
                        const int reg = newTemporary();
                        found = locals.emplace(operand.index, reg).first;
                    }
                    operand.index = found->second;
                    break;
                }
                case 'c':
                {
                    // The upper sixteen bits of the index hold the buffer's position in the
                    // library and the lower sixteen the register in it. For buffer 1 bound to slot
                    // 2, index 0x10003 becomes 0x20003.
                    const size_t buffer = size_t(operand.index >> 16);
                    const int reg = operand.index & 0xFFFF;
                    if (buffer >= call.instance->bufferSlots.size() || call.instance->bufferSlots[buffer] < 0)
                        return error = "error: '" + function.name + "' reads a constant buffer not bound", false;
                    const int registers = call.instance->library->constantBuffers[buffer].registers;
                    if (reg >= registers)
                        return error = "error: '" + function.name + "' reads past its constant buffer", false;
                    const size_t slot = size_t(call.instance->bufferSlots[buffer]);
                    // The list is indexed by slot, and slots skipped on the way stay at 0, meaning
                    // that the program does not use them.
                    if (program.constantBuffers.size() <= slot)
                        program.constantBuffers.resize(slot + 1, 0);
                    // Several libraries may bind buffers to one slot, so the slot keeps the
                    // largest register count among those actually read.
                    program.constantBuffers[slot] = std::max(program.constantBuffers[slot], registers);
                    operand.index = int(slot) << 16 | reg;
                    break;
                }
                case 't':
                case 's':
                {
                    const std::map<int, int>& slots =
                        operand.letter == 't' ? call.instance->textureSlots : call.instance->samplerSlots;
                    auto bound = slots.find(operand.index);
                    if (bound == slots.end())
                        return error = "error: '" + function.name + "' samples a slot not bound", false;
                    operand.index = bound->second;
                    break;
                }
                case 'l':
                    if (isDestination)
                        return error = "error: '" + function.name + "' writes an immediate", false;
                    break;
                default:
                    return error = "error: '" + function.name + "' has an operand the linker does not know", false;
                }
            }
            program.ops.push_back(op);
        }
        // A negative slot means the function declares no texture. Otherwise the dimension is
        // recorded under the bound slot, not the library's own, and gaps in the list stay at 0.
        if (function.textureSlot >= 0)
        {
            auto bound = call.instance->textureSlots.find(function.textureSlot);
            if (bound == call.instance->textureSlots.end())
                return error = "error: '" + function.name + "' samples a slot not bound", false;
            const size_t slot = size_t(bound->second);
            if (program.textureDimensions.size() <= slot)
                program.textureDimensions.resize(slot + 1, 0);
            program.textureDimensions[slot] = function.textureDimension;
        }
    }
    // Outputs are written after all calls, so each move reads a finished value, and output
    // registers follow the signature's order.
    for (size_t k = 0; k < outputs.size(); ++k)
    {
        const Value value = valueOf(outputs[k]);
        D3DLinkOp move;
        move.opcode = 54;
        move.sourceCount = 1;
        move.destination = {'o', int(k), ColumnMask(m_Outputs[k].columns)};
        move.sources[0] = {value.letter, value.index, outputs[k]->swizzle};
        program.ops.push_back(move);
    }
    // Must come last: live ranges are correct only once the argument copies, the bodies and the
    // output moves are all in the list.
    if (!AllocateTemporaries(program.ops, virtuals, program.temporaries))
        return error = "error: the linked program needs more than 11 temporaries", false;
    return true;
}

class Linker final : public Counted<ID3D11Linker>
{
public:
    ~Linker() override
    {
        for (ModuleInstance* instance : m_Libraries)
            instance->Release();
    }
    HRESULT UseLibrary(ID3D11ModuleInstance* library) override
    {
        ModuleInstance* instance = dynamic_cast<ModuleInstance*>(library);
        // An instance made from a graph has no library and cannot serve calls, so it is refused
        // here.
        if (!instance || !instance->library)
            return E_INVALIDARG;
        // The linker holds its own reference until it is destroyed, so the client may release the
        // instance right after this call. Bindings made afterwards still count, because Link reads
        // the same object.
        instance->AddRef();
        m_Libraries.push_back(instance);
        return S_OK;
    }
    HRESULT Link(ID3D11ModuleInstance* entry, LPCSTR entryName, LPCSTR target, UINT flags, ID3DBlob** program,
                 ID3DBlob** errors) override
    {
        // Both outputs are cleared before the first refusal, so a caller that ignores the result
        // does not find an old pointer in them.
        if (program)
            *program = nullptr;
        if (errors)
            *errors = nullptr;
        // Sets the message if the caller asked for one and gives the common failure code. The
        // caller receives the blob's only reference.
        auto refuse = [&](const std::string& text) {
            if (errors)
                *errors = Blob::FromText(text);
            return E_FAIL;
        };
        ModuleInstance* instance = dynamic_cast<ModuleInstance*>(entry);
        if (!program)
            return E_POINTER;
        if (!instance || !instance->graph)
            return refuse("error: the entry is not a linking graph's instance");
        // A graph has no named functions of its own, so main is the one entry name that can be
        // asked for.
        if (!entryName || std::strcmp(entryName, "main") != 0)
            return refuse("error: entry point '" + std::string(entryName ? entryName : "") + "' not found");
        // Stored in the program's bytes as 1 for vertex and 0 for pixel shaders, the two values
        // ParseD3DLinkedProgram accepts.
        int programType;
        if (target && std::strcmp(target, "vs_4_0") == 0)
            programType = 1;
        else if (target && std::strcmp(target, "ps_4_0") == 0)
            programType = 0;
        else
            return refuse("error: target '" + std::string(target ? target : "") + "' is not vs_4_0 or ps_4_0");
        if (flags != 0)
            return refuse("error: unknown link flags");
        std::vector<const ModuleInstance*> libraries(m_Libraries.begin(), m_Libraries.end());
        D3DLinkedProgram linked;
        std::string error;
        if (!instance->graph->Link(libraries, programType, linked, error))
            return refuse(error);
        *program = new Blob(SerializeD3DLinkedProgram(linked));
        return S_OK;
    }

private:
    std::vector<ModuleInstance*> m_Libraries;
};

HRESULT LoadModule(const void* data, SIZE_T size, ID3D11Module** module)
{
    if (!module)
        return E_POINTER;
    *module = nullptr;
    if (!data)
        return E_INVALIDARG;
    auto library = std::make_shared<D3DLibrary>();
    // The parser returns an empty text on success. Its message is dropped here, since this
    // function has no error output, and no module is created for a library that fails to parse.
    if (!ParseD3DLibrary(data, size, *library).empty())
        return E_INVALIDARG;
    *module = new Module(std::move(library));
    return S_OK;
}

HRESULT CreateFunctionLinkingGraph(UINT flags, ID3D11FunctionLinkingGraph** graph)
{
    if (!graph)
        return E_POINTER;
    *graph = nullptr;
    if (flags != 0)
        return E_INVALIDARG;
    *graph = new LinkingGraph;
    return S_OK;
}

HRESULT CreateLinker(ID3D11Linker** linker)
{
    if (!linker)
        return E_POINTER;
    *linker = new Linker;
    return S_OK;
}

bool ReadElement(WordReader& in, D3DLinkedElement& element)
{
    uint32_t mask;
    // Reads in the order SerializeD3DLinkedProgram writes. The mask is narrowed to a byte only
    // after it is known to lie between 1 and 15; the comma makes that assignment the last, true
    // term.
    return in.String(element.semantic, 64) && in.Int(element.semanticIndex, 0, 31) && in.Int(element.reg, 0, 31) &&
           in.Word(mask) && mask >= 1 && mask <= 15 && (element.mask = uint8_t(mask), true);
}
} // namespace

// Produces the payload of one header chunk, without the container around it. The function count is
// written so that the parser can notice missing or surplus function chunks.
std::vector<uint8_t> SerializeD3DLibraryHeader(const D3DLibrary& library)
{
    WordWriter out;
    out.Word(kLibraryVersion);
    out.Word(uint32_t(library.functions.size()));
    out.Word(uint32_t(library.constantBuffers.size()));
    for (const D3DLibraryConstantBuffer& buffer : library.constantBuffers)
    {
        out.String(buffer.name);
        out.Word(uint32_t(buffer.registers));
    }
    return out.bytes;
}

std::vector<uint8_t> SerializeD3DLibraryFunction(const D3DLibraryFunction& function)
{
    WordWriter out;
    out.String(function.name);
    out.Word(uint32_t(function.parameters.size()));
    for (const D3DLinkParameter& parameter : function.parameters)
    {
        out.Word(uint32_t(parameter.columns));
        out.Word(parameter.inout ? 1u : 0u);
    }
    out.Word(uint32_t(function.returnColumns));
    // The slot is -1 when the function has no texture; it is stored as 0xFFFFFFFF and turned back
    // into -1 by WordReader::Int.
    out.Word(uint32_t(function.textureSlot));
    out.Word(uint32_t(function.textureDimension));
    WriteOps(out, function.ops);
    return out.bytes;
}

// Returns an empty text on success and the reason otherwise. The library is reset first and filled
// along the way, so after a failure its contents must not be used.
std::string ParseD3DLibrary(const void* bytes, size_t size, D3DLibrary& library)
{
    library = D3DLibrary();
    std::vector<std::pair<uint32_t, WordReader>> chunks;
    std::string fault;
    if (!bytes || !WalkContainer(static_cast<const uint8_t*>(bytes), size, chunks, fault))
        return fault.empty() ? "no bytes" : fault;
    bool header = false;
    uint32_t declared = 0;
    for (auto& [fourCC, in] : chunks)
    {
        if (fourCC == kD3DFourCC_LIBH)
        {
            uint32_t version, buffers;
            // A second header is refused, as are more than fourteen buffers, the same number that
            // BindConstantBufferByName has slots for.
            if (header || !in.Word(version) || version != kLibraryVersion || !in.Word(declared) ||
                declared > kMaxFunctions || !in.Word(buffers) || buffers > 14)
                return "bad library header";
            header = true;
            for (uint32_t i = 0; i < buffers; ++i)
            {
                D3DLibraryConstantBuffer buffer;
                if (!in.String(buffer.name, 64) || !in.Int(buffer.registers, 1, 4096))
                    return "bad library header";
                library.constantBuffers.push_back(buffer);
            }
        }
        else if (fourCC == kD3DFourCC_LIBF)
        {
            // Function chunks are taken in container order, and chunks with other codes are
            // skipped without an error.
            D3DLibraryFunction function;
            uint32_t count;
            if (!in.String(function.name, 128) || function.name.empty() || !in.Word(count) || count > 16)
                return "bad library function";
            function.parameters.resize(count);
            for (D3DLinkParameter& parameter : function.parameters)
            {
                uint32_t inout;
                if (!in.Int(parameter.columns, 1, 4) || !in.Word(inout) || inout > 1)
                    return "bad parameter of " + function.name;
                parameter.inout = inout != 0;
            }
            if (!in.Int(function.returnColumns, 1, 4) || !in.Int(function.textureSlot, -1, 127) ||
                !in.Int(function.textureDimension, 0, 8) || !ReadOps(in, function.ops))
                return "bad body of " + function.name;
            // Library bodies may not name inputs or outputs, the letters v and o, which exist only
            // in a linked program. Link would refuse them too, but here the fault is found when
            // the module is loaded.
            for (const D3DLinkOp& op : function.ops)
                for (int n = 0; n <= op.sourceCount; ++n)
                {
                    const D3DLinkOperand& operand = n == 0 ? op.destination : op.sources[n - 1];
                    if (std::strchr("pqrclts", operand.letter) == nullptr ||
                        (operand.letter == 'c' && size_t(operand.index >> 16) >= library.constantBuffers.size() &&
                         header))
                        return "bad operand in " + function.name;
                }
            library.functions.push_back(std::move(function));
        }
    }
    if (!header)
        return "no library header";
    // The count is compared after the whole walk because function chunks may stand on either side
    // of the header.
    if (library.functions.size() != declared)
        return "the header's function count differs";
    return std::string();
}

std::vector<uint8_t> SerializeD3DLinkedProgram(const D3DLinkedProgram& program)
{
    WordWriter out;
    out.Word(kLinkedMagic);
    out.Word(uint32_t(program.programType));
    // Both signatures share one layout, inputs first. ParseD3DLinkedProgram runs through the same
    // two lists in the same order, so the two loops must be changed together.
    for (const std::vector<D3DLinkedElement>* list : {&program.inputs, &program.outputs})
    {
        out.Word(uint32_t(list->size()));
        for (const D3DLinkedElement& element : *list)
        {
            out.String(element.semantic);
            out.Word(uint32_t(element.semanticIndex));
            out.Word(uint32_t(element.reg));
            out.Word(element.mask);
        }
    }
    // Position in the list is the slot number, so the zeros for unused slots have to be written as
    // well.
    for (const std::vector<int>* list : {&program.constantBuffers, &program.textureDimensions})
    {
        out.Word(uint32_t(list->size()));
        for (int value : *list)
            out.Word(uint32_t(value));
    }
    out.Word(uint32_t(program.temporaries));
    WriteOps(out, program.ops);
    out.Word(uint32_t(program.functions.size()));
    for (const std::string& name : program.functions)
        out.String(name);
    return out.bytes;
}

// Checks sizes, ranges and operand indices before reporting success with an empty text. On failure
// the program may be partly filled and must be discarded.
std::string ParseD3DLinkedProgram(const void* bytes, size_t size, D3DLinkedProgram& program)
{
    program = D3DLinkedProgram();
    if (!bytes)
        return "no bytes";
    WordReader in(static_cast<const uint8_t*>(bytes), size);
    uint32_t magic, count;
    if (!in.Word(magic) || magic != kLinkedMagic || !in.Int(program.programType, 0, 1))
        return "not a linked program";
    for (std::vector<D3DLinkedElement>* list : {&program.inputs, &program.outputs})
    {
        if (!in.Word(count) || count > 32)
            return "bad signature";
        list->resize(count);
        for (D3DLinkedElement& element : *list)
            if (!ReadElement(in, element))
                return "bad signature";
    }
    if (!in.Word(count) || count > 14)
        return "bad constant buffers";
    program.constantBuffers.resize(count);
    // Zero is allowed here, unlike in a library header, because it marks a slot the program does
    // not use.
    for (int& registers : program.constantBuffers)
        if (!in.Int(registers, 0, 4096))
            return "bad constant buffers";
    if (!in.Word(count) || count > 128)
        return "bad textures";
    program.textureDimensions.resize(count);
    for (int& dimension : program.textureDimensions)
        if (!in.Int(dimension, 0, 8))
            return "bad textures";
    // The temporaries come before the instructions in the bytes, and the operand check below needs
    // their count as the limit for r.
    if (!in.Int(program.temporaries, 0, kD3DLinkTemporaries) || !ReadOps(in, program.ops))
        return "bad instructions";
    if (!in.Word(count) || count > kMaxOps)
        return "bad function list";
    program.functions.resize(count);
    for (std::string& name : program.functions)
        if (!in.String(name, 128))
            return "bad function list";
    // Runs after everything is read, since the limits depend on the signatures and the
    // temporaries. Letters p and q are refused because linking has replaced them with real
    // registers.
    for (const D3DLinkOp& op : program.ops)
        for (int n = 0; n <= op.sourceCount; ++n)
        {
            const D3DLinkOperand& operand = n == 0 ? op.destination : op.sources[n - 1];
            const bool known = std::strchr("vorclts", operand.letter) != nullptr;
            // Limits are exclusive. For c the slot sits above bit 16, so 14 << 16 admits slots 0
            // to 13 with any register number. Immediates are exempt, as they carry values instead
            // of naming a register.
            const int limit = operand.letter == 'r' ? program.temporaries
                              : operand.letter == 'v' ? int(program.inputs.size())
                              : operand.letter == 'o' ? int(program.outputs.size())
                              : operand.letter == 'c' ? 14 << 16
                              : operand.letter == 'l' ? 1
                                                      : 128;
            if (!known || (operand.letter != 'l' && operand.index >= limit))
                return "bad operand";
        }
    return std::string();
}

void SetD3DCompilerLibraryAvailable(bool available)
{
    SetProvidedLibraryAvailable("D3DCompiler_47.dll", available);
}

// Serves the exports by exact, case-sensitive name and gives null for others. The name itself must
// not be null. The pointers lose their type here, so a caller has to cast each back to the
// signature of the function it asked for.
FARPROC LookupD3DCompilerExport(LPCSTR name)
{
    if (std::strcmp(name, "D3DLoadModule") == 0)
        return reinterpret_cast<FARPROC>(LoadModule);
    if (std::strcmp(name, "D3DCreateFunctionLinkingGraph") == 0)
        return reinterpret_cast<FARPROC>(CreateFunctionLinkingGraph);
    if (std::strcmp(name, "D3DCreateLinker") == 0)
        return reinterpret_cast<FARPROC>(CreateLinker);
    return nullptr;
}
