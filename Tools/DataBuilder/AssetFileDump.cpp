/*
 * Turns an asset file into readable text from two sources: the raw bytes, loaded into memory, and
 * the engine's own AssetFile opened on the same path. DumpAssetFile prints the header from the
 * bytes, the metadata from AssetFile, and then each object, decoding its fields from the bytes
 * through a type tree and passing them to ValuePrinter. Where the class has code, the engine reads
 * the object too. LogCapture collects engine messages throughout, and they are taken after each
 * stage so that they appear beside the step that caused them.
 */
#include "Tools/DataBuilder/AssetFileDump.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/ObjectModel/AssetFile/AssetFile.h"
#include "Runtime/ObjectModel/AssetFile/AssetFileFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/SerializedValue.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace databuilder
{
namespace
{
// What the engine logs while a dump runs, one entry per line.
std::string* s_CapturedLog = nullptr;

// Declines the message when no LogCapture is alive, as the listener stays registered between
// dumps. Entries longer than 4095 characters are cut, and trailing newlines are trimmed so that
// each entry ends in exactly one.
bool CaptureLog(LogType, const char* format, va_list args)
{
    if (s_CapturedLog == nullptr)
        return false;
    char buffer[4096];
    vsnprintf(buffer, sizeof(buffer), format, args);
    std::string entry(buffer);
    while (!entry.empty() && entry.back() == '\n')
        entry.pop_back();
    *s_CapturedLog += entry + "\n";
    return true;
}

// Directs engine messages into its own text for as long as it lives. Only one may exist at a time,
// because s_CapturedLog holds a single target and the destructor clears it.
class LogCapture
{
public:
    LogCapture()
    {
        // The listener is added once per process and never removed; s_CapturedLog alone decides
        // whether it collects anything.
        static bool installed = false;
        if (!installed)
        {
            AddLogListener(CaptureLog);
            installed = true;
        }
        s_CapturedLog = &m_Text;
    }
    ~LogCapture() { s_CapturedLog = nullptr; }
    // The entries since the last call.
    std::string Take()
    {
        std::string text;
        // Swapping empties m_Text without replacing the object, so s_CapturedLog stays valid and
        // the next call returns only newer entries.
        text.swap(m_Text);
        return text;
    }

private:
    std::string m_Text;
};

// The attribute lets the compiler check the arguments against the format string. One call adds at
// most 1023 characters.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    out += buffer;
}

// Puts two spaces per level before each line and ends each with a newline, whether or not the text
// did: "a\nb" at level 2 becomes two lines of four spaces plus the letter. Empty text adds
// nothing.
void AppendIndented(std::string& out, const std::string& text, int indentation)
{
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.append(static_cast<size_t>(indentation) * 2, ' ');
        out.append(text, start, end - start);
        out += '\n';
        start = end + 1;
    }
}

// Keeps any string on one printable ASCII line. Bytes outside that range are written in
// hexadecimal, so the two UTF-8 bytes of an accented e appear as \xc3\xa9.
std::string Quote(const std::string& text)
{
    std::string quoted = "\"";
    // Unsigned, because a negative char would pass the test for values below 0x20 and be
    // sign-extended to eight hexadecimal digits by the format.
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            quoted += '\\';
            quoted += static_cast<char>(c);
        }
        else if (c == '\n')
            quoted += "\\n";
        else if (c < 0x20 || c >= 0x7F)
        {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\x%02x", c);
            quoted += escape;
        }
        else
            quoted += static_cast<char>(c);
    }
    return quoted + "\"";
}

// Nine significant digits are enough to tell any two floats apart; doubles are shortened to the
// same length. Unsigned values are held in a signed field and cast back, or those with the top bit
// set would print as negative.
std::string ScalarText(const TypeTree& node, const SerializedValue& value)
{
    char buffer[64];
    switch (GetScalarKind(node))
    {
    case ScalarKind::kFloat:
    case ScalarKind::kDouble:
        std::snprintf(buffer, sizeof(buffer), "%.9g", value.real);
        return buffer;
    case ScalarKind::kBool:
        return value.integer ? "true" : "false";
    case ScalarKind::kUnsigned:
        std::snprintf(buffer, sizeof(buffer), "%" PRIu64, static_cast<uint64_t>(value.integer));
        return buffer;
    default:
        std::snprintf(buffer, sizeof(buffer), "%" PRId64, value.integer);
        return buffer;
    }
}

// Decides whether a struct fits on one line, such as {x: 1, y: 2, z: 3}: one to 16 children, all
// of them scalars.
bool IsFlatStruct(const TypeTree& node)
{
    if (node.children.empty() || node.children.size() > 16 || IsArrayNode(node))
        return false;
    for (const TypeTree& child : node.children)
        if (GetScalarKind(child) == ScalarKind::kNotScalar)
            return false;
    return true;
}

// Prints decoded values by walking the type tree and the value together. It keeps references to
// the file, the options and the output, so all three must outlive it.
class ValuePrinter
{
public:
    ValuePrinter(const AssetFile& file, const DumpOptions& options, std::string& out)
        : m_File(file), m_Options(options), m_Out(out)
    {
    }

    // The value must have been decoded with this same node, since items are matched to children by
    // position. The special forms are tested first because references, strings and colours also
    // have children and would otherwise print as plain structs.
    void Print(const TypeTree& node, const SerializedValue& value, const std::string& label, int indentation)
    {
        std::string line(static_cast<size_t>(indentation) * 2, ' ');
        line += label + " (" + node.m_Type.c_str() + ")";
        if (IsReferenceNode(node))
        {
            // File ID 0 means this file and n means external reference n - 1, so file ID 2 reads
            // index 1. A path ID of 0 is null whatever the file ID says, and a file ID outside the
            // list is printed rather than looked up.
            const int64_t fileID = value.items[0].integer;
            const int64_t pathID = value.items[1].integer;
            if (pathID == 0)
                line += " = null";
            else if (fileID == 0)
                line += " = path ID " + std::to_string(pathID) + " of this file";
            else if (fileID > 0 && static_cast<size_t>(fileID) <= m_File.GetExternalReferenceCount())
                line += " = path ID " + std::to_string(pathID) + " of file " + std::to_string(fileID) + " " +
                        Quote(m_File.GetExternalReference(static_cast<size_t>(fileID) - 1).pathName.c_str());
            else
                line += " = path ID " + std::to_string(pathID) + " of file " + std::to_string(fileID) +
                        ", which the file does not name";
            m_Out += line + "\n";
            return;
        }
        if (const TypeTree* array = GetContainedArray(node))
        {
            // Only a byte array inside a node of type "string" is shown as text; other wrapped
            // arrays print as arrays under the wrapper's label.
            if (node.m_Type == "string" && IsByteArray(*array))
            {
                m_Out += line + " = " + Quote(value.items[0].bytes) + "\n";
                return;
            }
            PrintArray(*array, value.items[0], line, indentation);
            return;
        }
        if (IsArrayNode(node))
        {
            PrintArray(node, value, line, indentation);
            return;
        }
        if (GetScalarKind(node) != ScalarKind::kNotScalar)
        {
            m_Out += line + " = " + ScalarText(node, value) + "\n";
            return;
        }
        if (node.children.size() == 1 && IsByteOrderedWord(node, node.children.front()))
        {
            // The lowest byte is the first channel: 0xFF0000FF prints as rgba(255, 0, 0, 255).
            const uint32_t word = static_cast<uint32_t>(value.items[0].integer);
            Append(m_Out, "%s = rgba(%u, %u, %u, %u)\n", line.c_str(), word & 0xFF, (word >> 8) & 0xFF,
                   (word >> 16) & 0xFF, word >> 24);
            return;
        }
        if (IsFlatStruct(node))
        {
            line += " = {";
            size_t i = 0;
            for (const TypeTree& child : node.children)
            {
                line += (i ? ", " : "") + std::string(child.m_Name.c_str()) + ": " + ScalarText(child, value.items[i]);
                ++i;
            }
            m_Out += line + "}\n";
            return;
        }
        m_Out += line + "\n";
        size_t i = 0;
        for (const TypeTree& child : node.children)
            Print(child, value.items[i++], child.m_Name.c_str(), indentation + 1);
    }

private:
    // Takes line by value because it extends it with the element count.
    void PrintArray(const TypeTree& array, const SerializedValue& value, std::string line, int indentation)
    {
        const size_t count = value.ArraySize();
        line += " [" + std::to_string(count) + "]";
        if (value.usesBytes)
        {
            std::string hex;
            // Byte arrays have their own limit of 64, independent of maximumArrayItems. One of 100
            // bytes shows the first 64 followed by dots, and an empty one only its [0].
            const size_t shown = std::min<size_t>(value.bytes.size(), 64);
            for (size_t i = 0; i < shown; ++i)
                Append(hex, "%s%02x", i ? " " : "", static_cast<unsigned char>(value.bytes[i]));
            m_Out += line + (count ? " = " + hex + (shown < count ? " ..." : "") : "") + "\n";
            return;
        }
        m_Out += line + "\n";
        const TypeTree* element = GetArrayElement(array);
        if (element == nullptr)
            return;
        // With the default limit of 32, an array of 40 elements prints 32 of them and then "... 8
        // more".
        const size_t shown = std::min(count, m_Options.maximumArrayItems);
        for (size_t i = 0; i < shown; ++i)
            Print(*element, value.items[i], std::string("[") + std::to_string(i) + "]", indentation + 1);
        if (shown < count)
            Append(m_Out, "%s... %zu more\n", std::string(static_cast<size_t>(indentation + 1) * 2, ' ').c_str(),
                   count - shown);
    }

    const AssetFile& m_File;
    const DumpOptions& m_Options;
    std::string& m_Out;
};

// The caller makes sure that four bytes exist at position. Each byte is widened before the shift,
// as a value of 0x80 or more moved up 24 bits would not fit a signed int.
UInt32 BigEndianWord(const std::vector<UInt8>& bytes, size_t position)
{
    return (static_cast<UInt32>(bytes[position]) << 24) | (static_cast<UInt32>(bytes[position + 1]) << 16) |
           (static_cast<UInt32>(bytes[position + 2]) << 8) | bytes[position + 3];
}

// The tree the engine reads an object of this class with when the file stores none.
bool GenerateClassTree(int classID, TransferInstructionFlags loadFlags, TypeTree& tree)
{
    // The tree is generated from a live object, so a temporary one is created and destroyed again.
    // Classes that are unknown or have no factory give false and leave tree alone.
    const ClassInfo* info = ClassRegistry::FindClassInfo(classID);
    if (info == nullptr || info->factory == nullptr)
        return false;
    Object* instance = Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault);
    if (instance == nullptr)
        return false;
    GenerateTypeTree(*instance, tree, loadFlags | kTypeTreeForComparison);
    DestroyOneObject(instance);
    return true;
}
} // namespace

bool DumpAssetFile(const std::string& path, std::string& out, const DumpOptions& options)
{
    // Comes first because the class registry and AssetFile used below belong to the engine.
    StartEngineForDataBuilder();
    std::vector<UInt8> bytes;
    {
        // The inner scope closes this stream before the engine opens the same path.
        std::ifstream stream(path, std::ios::binary);
        if (!stream)
        {
            out += "Cannot open '" + path + "'.\n";
            return false;
        }
        bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }

    Append(out, "File: %s (%zu bytes)\n", path.c_str(), bytes.size());
    // The length test guards the fixed offsets read below. The header is printed before the engine
    // opens the file, so a refused file still shows it.
    if (bytes.size() >= asset_file_format::kHeaderSize)
    {
        const UInt32 version = BigEndianWord(bytes, 8);
        Append(out, "Header: metadata size %u, file size %u, format %u, data offset %u, endianness byte %u\n",
               BigEndianWord(bytes, 0), BigEndianWord(bytes, 4), version, BigEndianWord(bytes, 12),
               static_cast<unsigned>(bytes[16]));
    }
    else
    {
        out += "Header: the file is shorter than a header\n";
    }

    // Has to exist before InitializeRead, whose messages are the only explanation for a refusal.
    LogCapture capture;
    AssetFile* file = ZARVO_NEW(AssetFile, kMemSerialization)();
    const TransferInstructionFlags loadFlags = options.builtinResources ? kBuiltinResourceFile : 0;
    if (!file->InitializeRead(path.c_str(), ResourceImageGroup(), asset_file_format::kFileBlockSize, 2, loadFlags, 0))
    {
        // Deleted before the messages are taken, so anything logged during the deletion is
        // included.
        ZARVO_DELETE(file, kMemSerialization);
        std::string reasons = capture.Take();
        out += "The engine refuses this file";
        out += reasons.empty() ? " (its header does not fit the file).\n" : ":\n";
        AppendIndented(out, reasons, 1);
        return false;
    }
    // Taken now so that messages from opening are not shown under the first object.
    const std::string openMessages = capture.Take();
    if (!openMessages.empty())
    {
        out += "The engine reported while opening:\n";
        AppendIndented(out, openMessages, 1);
    }

    Append(out, "Byte order: %s\n", file->IsSwapped() ? "big-endian" : "little-endian");
    if (file->GetFormatVersion() >= asset_file_format::kVersionEngineVersion)
        out += "Engine version: " + Quote(file->GetEngineVersion().c_str()) + "\n";
    if (file->GetTargetPlatform() != kBuildTargetUnset)
        Append(out, "Build target: %d\n", static_cast<int>(file->GetTargetPlatform()));

    const AssetFile::TypeTable& types = file->GetTypeTable();
    Append(out, "Type trees: %zu\n", types.size());
    if (options.typeTrees)
    {
        for (const auto& entry : types)
        {
            Append(out, "  type %d:\n", static_cast<int>(entry.first));
            if (entry.second.GetStoredTree())
            {
                TypeTreeString text;
                TypeTreeToText(*entry.second.GetStoredTree(), text, 2);
                out += text.c_str();
            }
        }
    }

    Append(out, "External references: %zu\n", file->GetExternalReferenceCount());
    for (size_t i = 0; i < file->GetExternalReferenceCount(); ++i)
    {
        // Numbered from 1 to match the file IDs ValuePrinter prints for references.
        const ExternalReference& reference = file->GetExternalReference(i);
        Append(out, "  file %zu: %s, type %d, GUID %08x%08x%08x%08x\n", i + 1, Quote(reference.pathName.c_str()).c_str(),
               static_cast<int>(reference.type), reference.guid.data[0], reference.guid.data[1], reference.guid.data[2],
               reference.guid.data[3]);
    }

    const AssetFile::ObjectTable& objects = file->GetObjectTable();
    Append(out, "Objects: %zu\n", objects.size());
    ValuePrinter printer(*file, options, out);
    for (const ObjectEntry& entry : objects)
    {
        const EngineString& className = ClassRegistry::GetClassName(entry.classID);
        Append(out, "  path ID %d: class %d (%s), type %d, %u bytes at %u%s\n", static_cast<int>(entry.pathID),
               static_cast<int>(entry.classID), className.empty() ? "unknown" : className.c_str(),
               static_cast<int>(entry.typeID), entry.byteSize, entry.byteStart, entry.isRemoved ? ", removed" : "");
        // Removed objects get only their summary line. Turning fields off also skips the engine's
        // read below, not just the decoding.
        if (entry.isRemoved || !options.fields)
            continue;

        TypeTree generated;
        const TypeTree* tree = nullptr;
        // A file with any stored types is decoded only through those; the class's own tree is used
        // only when the type table is empty. An entry missing from a non-empty table is reported
        // instead of guessed.
        if (!types.empty())
        {
            auto found = types.find(entry.typeID);
            tree = found != types.end() ? found->second.GetStoredTree() : nullptr;
            if (tree == nullptr)
                out += "    the file stores no type tree for this type\n";
        }
        else if (GenerateClassTree(entry.classID, file->GetLoadFlags(), generated))
        {
            tree = &generated;
        }
        else
        {
            out += "    the file stores no type tree and the class has no code here: the fields cannot be shown\n";
        }
        if (tree)
        {
            // An object's start is relative to the file's base offset: base 4096 and start 200
            // give byte 4296 of the loaded data.
            const size_t start = static_cast<size_t>(file->GetBaseOffset()) + entry.byteStart;
            ValueReader reader(bytes.data() + start, entry.byteSize, start, file->IsSwapped());
            SerializedValue value;
            if (DecodeValue(*tree, reader, value))
            {
                // The root node stands for the object itself, so only its children are printed.
                size_t i = 0;
                for (const TypeTree& child : tree->children)
                    printer.Print(child, value.items[i++], child.m_Name.c_str(), 2);
                // A difference means the tree describes fewer or more bytes than the object
                // occupies, which the decoded values alone would not show.
                if (reader.GetPosition() != entry.byteSize)
                    Append(out, "    the fields end at byte %zu of %u\n", reader.GetPosition(), entry.byteSize);
                if (GetDataFolderHooks().describeDumpedObject)
                    AppendIndented(out, GetDataFolderHooks().describeDumpedObject(entry.classID, *tree, value), 2);
            }
            else
            {
                out += "    the fields cannot be decoded: " + reader.GetError() + "\n";
            }
        }

        // Runs even if decoding above failed, so the dump shows whether the engine copes with the
        // same data.
        const ClassInfo* info = ClassRegistry::FindClassInfo(entry.classID);
        if (info && info->factory && !info->isAbstract)
        {
            // Starts as null so that the test before destruction holds when the read produces
            // nothing.
            Object* object = nullptr;
            file->ReadObject(entry.pathID, 0, kCreateObjectDefault, false, &object);
            auto type = types.find(entry.typeID);
            // An empty type table, or a stored type that counts as equal, means the object is read
            // in the class's current layout.
            const bool streamed = types.empty() || (type != types.end() && type->second.IsEqual());
            const std::string messages = capture.Take();
            Append(out, "    the engine reads it %s%s\n",
                   streamed ? "in its own layout (streamed)" : "through the stored type tree",
                   messages.empty() ? " without complaint" : " and reports:");
            AppendIndented(out, messages, 3);
            // Destroyed right after its report, so a dump does not accumulate loaded objects.
            // Anything logged here appears with the next messages taken.
            if (object)
                DestroyOneObject(object);
        }
    }
    // Collects what was logged since the last object's report, including by its destruction.
    const std::string closing = capture.Take();
    if (!closing.empty())
        AppendIndented(out, closing, 1);
    ZARVO_DELETE(file, kMemSerialization);
    return true;
}
} // namespace databuilder
