// Field values from JSON: how a JSON value fills a value laid out by a type
// tree, and how a typed field list becomes a type tree (README.md, "Field
// values" and "Layouts").

#include "Runtime/CoreServices/Strings/GUID.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/TypeNodeFactory.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

using nlohmann::json;

namespace databuilder
{
namespace
{
// A JSON integer that is not negative (numbers written in C++ are signed, parsed ones unsigned).
bool IsCount(const json& value)
{
    // A parsed number above the int64_t maximum turns negative in this conversion, so it does not
    // pass as a count either.
    return value.is_number_integer() && value.get<int64_t>() >= 0;
}

bool Fail(std::string* error, const std::string& where, const std::string& message);
} // namespace

// Reads an integer within [minimum, maximum]. Numbers stored as floating point, such as 3.0, are
// refused even when whole. A value outside the range has already been written to out when false
// comes back, so callers must test the result before using out.
bool GetJsonInteger(const json& value, int64_t minimum, int64_t maximum, int64_t& out)
{
    if (!value.is_number_integer())
        return false;
    if (value.is_number_unsigned())
    {
        const uint64_t number = value.get<uint64_t>();
        // Checked before the cast, because 2^63 and above would wrap to a negative number and
        // could then pass the range test below.
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return false;
        out = static_cast<int64_t>(number);
    }
    else
    {
        out = value.get<int64_t>();
    }
    return out >= minimum && out <= maximum;
}

namespace
{
// Returns false whatever happens, so a caller can report and leave in one statement. A null error
// drops the message. With where "m_Items[2].x" the text reads "m_Items[2].x: message"; an empty
// where leaves out the prefix.
bool Fail(std::string* error, const std::string& where, const std::string& message)
{
    if (error)
        *error = where.empty() ? message : where + ": " + message;
    return false;
}

std::string Join(const std::string& where, const std::string& field)
{
    return where.empty() ? field : where + "." + field;
}

// Gives -1 for a character that is no hex digit, since 0 is a valid digit value.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only a leading '/' marks a path as absolute. Others are joined to the base folder: "data" and
// "mesh.bin" give "data/mesh.bin". With an empty base folder the path is used as written, relative
// to the working directory.
std::string ResolveValuePath(const std::string& baseFolder, const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    return baseFolder.empty() ? path : baseFolder + "/" + path;
}

// "hex", "text", "file", "zeros", a string (its text) or an array of byte values.
bool ParseBytes(const json& spec, const std::string& baseFolder, std::string& out, const std::string& where,
                std::string* error)
{
    // Cleared first because the array and hex forms append byte by byte. After a failure out may
    // hold the bytes read up to the bad one.
    out.clear();
    if (spec.is_string())
    {
        out = spec.get<std::string>();
        return true;
    }
    if (spec.is_array())
    {
        for (const json& element : spec)
        {
            // The range covers both signed and unsigned spellings of a byte: -56 and 200 both
            // store 0xC8.
            if (!element.is_number_integer() || element.get<int64_t>() < -128 || element.get<int64_t>() > 255)
                return Fail(error, where, "byte values lie between -128 and 255");
            out.push_back(static_cast<char>(element.get<int64_t>()));
        }
        return true;
    }
    // Exactly one key is required, so the branches below cannot compete and their order does not
    // matter.
    if (!spec.is_object() || spec.size() != 1)
        return Fail(error, where, "bytes are a string, an array of byte values, or one of {\"hex\"}, {\"text\"}, "
                                  "{\"file\"}, {\"zeros\"}");
    if (spec.contains("hex") && spec["hex"].is_string())
    {
        const std::string hex = spec["hex"].get<std::string>();
        // Holds the first digit of a pair, or -1 between pairs. Blanks are skipped without
        // touching it, so a pair may even be split: "4 a" gives the single byte 0x4A.
        int high = -1;
        for (char c : hex)
        {
            if (c == ' ' || c == '\n' || c == '\t')
                continue;
            const int digit = HexDigit(c);
            if (digit < 0)
                return Fail(error, where, std::string("'") + c + "' is not a hex digit");
            if (high < 0)
            {
                high = digit;
            }
            else
            {
                out.push_back(static_cast<char>(high * 16 + digit));
                high = -1;
            }
        }
        // A digit still waiting here has no partner. "4a 6" stores 0x4A and then fails on the lone
        // 6.
        if (high >= 0)
            return Fail(error, where, "the hex text has an odd number of digits");
        return true;
    }
    if (spec.contains("text") && spec["text"].is_string())
    {
        out = spec["text"].get<std::string>();
        return true;
    }
    if (spec.contains("zeros") && spec["zeros"].is_number_integer())
    {
        int64_t count = 0;
        // The upper limit is tested before the buffer is allocated, so a mistyped count fails with
        // a message and does not ask for the memory.
        if (!GetJsonInteger(spec["zeros"], 0, kMaxDescribedBytes, count))
            return Fail(error, where, "\"zeros\" is a count from 0 to " + std::to_string(kMaxDescribedBytes) + ", not " +
                                          spec["zeros"].dump());
        out.assign(static_cast<size_t>(count), '\0');
        return true;
    }
    if (spec.contains("file") && spec["file"].is_string())
    {
        const std::string path = ResolveValuePath(baseFolder, spec["file"].get<std::string>());
        // Binary mode keeps the bytes as they are on disk, without newline translation on
        // platforms that do it.
        std::ifstream stream(path, std::ios::binary);
        if (!stream)
            return Fail(error, where, "cannot read '" + path + "'");
        std::ostringstream contents;
        contents << stream.rdbuf();
        out = contents.str();
        return true;
    }
    return Fail(error, where, "bytes are a string, an array of byte values, or one of {\"hex\"}, {\"text\"}, "
                              "{\"file\"}, {\"zeros\"}");
}

// Fills one number, bool or character. The tests run from the special forms to the plain ones: a
// resource symbol, then floating point, then booleans and single characters, and last the integers
// with their range checks by byte size.
bool ApplyScalar(const TypeTree& node, SerializedValue& value, const json& input, const std::string& where,
                 std::string* error)
{
    const ScalarKind kind = GetScalarKind(node);
    const int size = node.m_ByteSize;
    value.symbol = ValueSymbol();
    // Only an object with this single key is taken as a resource symbol. Any other object falls
    // through to the type checks below and fails there.
    if (input.is_object() && input.size() == 1 && (input.contains("resourceOffset") || input.contains("resourceSize")))
    {
        if (kind == ScalarKind::kFloat || kind == ScalarKind::kDouble || kind == ScalarKind::kBool)
            return Fail(error, where, "resource offsets and sizes go into integer fields");
        const bool offset = input.contains("resourceOffset");
        const json& name = offset ? input["resourceOffset"] : input["resourceSize"];
        if (!name.is_string())
            return Fail(error, where, "a resource blob is named by a string");
        // The assignment replaces the whole value, symbol included, so the symbol has to be filled
        // in afterwards. The number stays 0 as a placeholder, and the blob is known by name only.
        value = SerializedValue::Integer(0);
        value.symbol.kind = offset ? ValueSymbol::kResourceOffset : ValueSymbol::kResourceSize;
        value.symbol.name = name.get<std::string>();
        return true;
    }
    if (kind == ScalarKind::kFloat || kind == ScalarKind::kDouble)
    {
        if (input.is_number())
        {
            const double number = input.get<double>();
            // Only the magnitude is checked. A number that float can hold just approximately, such
            // as 0.1, is accepted and kept here as a double.
            if (kind == ScalarKind::kFloat && std::fabs(number) > std::numeric_limits<float>::max())
                return Fail(error, where, input.dump() + " does not fit in 'float'");
            value = SerializedValue::Real(number);
            return true;
        }
        if (input.is_string())
        {
            const std::string text = input.get<std::string>();
            // JSON has no literals for infinities and NaN, so they are written as strings. Other
            // strings, even "1.5", are refused.
            if (text == "inf" || text == "-inf" || text == "nan")
            {
                const double special = text == "nan" ? std::numeric_limits<double>::quiet_NaN()
                                                     : (text == "inf" ? std::numeric_limits<double>::infinity()
                                                                      : -std::numeric_limits<double>::infinity());
                value = SerializedValue::Real(special);
                return true;
            }
        }
        return Fail(error, where, "'" + std::string(node.m_Type.c_str()) + "' takes a number");
    }
    // Handled before the bool check so that true and false also work for integer fields, as 1 and
    // 0. The reverse does not hold: a bool field refuses the numbers 1 and 0.
    if (input.is_boolean())
    {
        value = SerializedValue::Integer(input.get<bool>() ? 1 : 0);
        return true;
    }
    if (kind == ScalarKind::kBool)
        return Fail(error, where, "'bool' takes true or false");
    // A one-byte signed field also takes a one-character string and stores its character code, so
    // "7" gives 55, not 7. The length is counted in bytes, so a character that UTF-8 writes in
    // several bytes does not match.
    if (kind == ScalarKind::kSigned && size == 1 && input.is_string() && input.get<std::string>().size() == 1)
    {
        value = SerializedValue::Integer(static_cast<signed char>(input.get<std::string>()[0]));
        return true;
    }
    if (!input.is_number_integer())
        return Fail(error, where, "'" + std::string(node.m_Type.c_str()) + "' takes an integer");
    if (input.is_number_unsigned())
    {
        const uint64_t number = input.get<uint64_t>();
        // Largest value for the field's width: one byte gives 127 signed and 255 unsigned. Eight
        // unsigned bytes are a case of their own because shifting a 64-bit number by 64 is
        // undefined.
        const uint64_t limit = kind == ScalarKind::kSigned ? (uint64_t(1) << (8 * size - 1)) - 1
                                                           : (size >= 8 ? std::numeric_limits<uint64_t>::max()
                                                                        : (uint64_t(1) << (8 * size)) - 1);
        if (number > limit)
            return Fail(error, where, std::to_string(number) + " does not fit in '" + node.m_Type.c_str() + "'");
        // Unsigned 64-bit values above the int64_t maximum keep their bit pattern: 2^64 - 1 is
        // held as -1.
        value = SerializedValue::Integer(static_cast<int64_t>(number));
        return true;
    }
    const int64_t number = input.get<int64_t>();
    if (kind != ScalarKind::kSigned && number < 0)
        return Fail(error, where, std::to_string(number) + " does not fit in '" + node.m_Type.c_str() + "'");
    // Lowest value for the width, -128 for one byte. Eight-byte fields are left out because
    // int64_t already spans exactly their range, and negating the shifted value would overflow.
    if (kind == ScalarKind::kSigned && size < 8 && number < -(int64_t(1) << (8 * size - 1)))
        return Fail(error, where, std::to_string(number) + " does not fit in '" + node.m_Type.c_str() + "'");
    value = SerializedValue::Integer(number);
    return true;
}

// Fills a struct from named fields or from a positional list. value.items runs parallel to
// node.children, which ApplyJsonValue makes sure of before it calls here. Fields are applied one
// after another, so a failure leaves the earlier ones written.
bool ApplyStruct(const TypeTree& node, SerializedValue& value, const json& input, const std::string& where,
                 const std::string& baseFolder, std::string* error, bool recordsOntoElements)
{
    if (input.is_object())
    {
        // Fields the object does not name keep what the value already held, so a description can
        // override a few fields of an existing object.
        for (auto field = input.begin(); field != input.end(); ++field)
        {
            size_t index = 0;
            const TypeTree* child = nullptr;
            for (const TypeTree& candidate : node.children)
            {
                // The first child of that name wins. index advances along with the search, because
                // the matching value is found by position.
                if (candidate.m_Name == field.key().c_str())
                {
                    child = &candidate;
                    break;
                }
                ++index;
            }
            if (child == nullptr)
            {
                std::string names;
                for (const TypeTree& candidate : node.children)
                    names += (names.empty() ? "" : ", ") + std::string(candidate.m_Name.c_str());
                return Fail(error, where,
                            "'" + std::string(node.m_Type.c_str()) + "' has no field '" + field.key() + "' (fields: " +
                                (names.empty() ? "none" : names) + ")");
            }
            if (!ApplyJsonValue(*child, value.items[index], field.value(), Join(where, field.key()), baseFolder, error,
                                recordsOntoElements))
                return false;
        }
        return true;
    }
    if (input.is_array())
    {
        // The list form has no names to match by, so it must cover the fields completely and in
        // declaration order. A shorter list is an error, not a partial update.
        if (input.size() != node.children.size())
        {
            std::string message = "'";
            message += node.m_Type.c_str();
            message += "' has " + std::to_string(node.children.size()) + " fields, the list gives " +
                       std::to_string(input.size());
            return Fail(error, where, message);
        }
        size_t index = 0;
        for (const TypeTree& child : node.children)
        {
            if (!ApplyJsonValue(child, value.items[index], input[index], Join(where, child.m_Name.c_str()), baseFolder,
                                error, recordsOntoElements))
                return false;
            ++index;
        }
        return true;
    }
    return Fail(error, where, std::string("'") + node.m_Type.c_str() + "' takes an object of fields or a list of values");
}

// Has three outcomes: true when the colour was stored, false with a message when a channel is bad,
// and false with error untouched when the input is not in a channel form. The caller tells the
// last two apart by whether the message is empty, so it must pass a string that starts empty.
bool ApplyByteOrderedColour(SerializedValue& value, const json& input, const std::string& where, std::string* error)
{
    // "rgba" holds r in its lowest byte: the bytes r, g, b, a in memory order.
    uint32_t channels[4] = {0, 0, 0, 0};
    if (input.is_array() && input.size() == 4)
    {
        for (size_t i = 0; i < 4; ++i)
        {
            if (!IsCount(input[i]) || input[i].get<uint64_t>() > 255)
                return Fail(error, where, "colour channels lie between 0 and 255");
            channels[i] = input[i].get<uint32_t>();
        }
    }
    else if (input.is_object() && !input.contains("rgba"))
    {
        const char* names[4] = {"r", "g", "b", "a"};
        for (auto field = input.begin(); field != input.end(); ++field)
        {
            int index = -1;
            for (int i = 0; i < 4; ++i)
                if (field.key() == names[i])
                    index = i;
            if (index < 0 || !IsCount(field.value()) || field.value().get<uint64_t>() > 255)
                return Fail(error, where, "an 8-bit colour takes \"r\", \"g\", \"b\", \"a\" between 0 and 255");
            channels[index] = field.value().get<uint32_t>();
        }
    }
    else
    {
        return false;
    }
    // [255, 128, 0, 255] becomes 255 + (128 << 8) + (255 << 24) = 0xFF0080FF. The channels are
    // unsigned so that shifting an alpha of 128 or more by 24 does not overflow a signed int.
    value.items[0] = SerializedValue::Integer(channels[0] | (channels[1] << 8) | (channels[2] << 16) | (channels[3] << 24));
    return true;
}
} // namespace

// Central dispatcher: it picks the form of input by the kind of node and recurses for elements and
// fields, extending where so that an error names the full path. The order of the checks matters,
// since references, containers, GUIDs and colours would otherwise be read as ordinary structs. On
// failure the value may be partly filled.
bool ApplyJsonValue(const TypeTree& node, SerializedValue& value, const json& input, const std::string& where,
                    const std::string& baseFolder, std::string* error, bool recordsOntoElements)
{
    // Keep the value in the node's shape whatever it held.
    const bool isArray = IsArrayNode(node);
    const bool isScalar = !isArray && GetScalarKind(node) != ScalarKind::kNotScalar;
    // The code below indexes items by child position, so a value of the wrong kind or field count
    // is replaced with defaults first. Scalars need no such test, as ApplyScalar overwrites the
    // whole value.
    if ((isArray && value.kind != SerializedValue::kArray) ||
        (!isArray && !isScalar && (value.kind != SerializedValue::kStruct || value.items.size() != node.children.size())))
        value = MakeDefaultValue(node);

    if (IsReferenceNode(node))
    {
        // Drops the symbol of an earlier assignment. Without this, setting null or plain numbers
        // would leave the old target attached.
        value.symbol = ValueSymbol();
        if (input.is_null() || (input.is_number_integer() && input.get<int64_t>() == 0))
        {
            value.items[0] = SerializedValue::Integer(0);
            value.items[1] = SerializedValue::Integer(0);
            return true;
        }
        if (input.is_string())
        {
            const std::string text = input.get<std::string>();
            // The shortest reference is '@' and one character; the '@' is cut off before the name
            // is stored. The name is not looked up here, so one that matches no object goes
            // unnoticed at this point.
            if (text.size() < 2 || text[0] != '@')
                return Fail(error, where, "a reference is written \"@name\" (or null)");
            value.symbol.kind = ValueSymbol::kObjectReference;
            value.symbol.name = text.substr(1);
            return true;
        }
        // Objects without "file" go on to ApplyStruct below, where the reference's two numbers can
        // be given by their field names.
        if (input.is_object() && input.contains("file"))
        {
            if (!input["file"].is_string() || !input.contains("pathID") || !input["pathID"].is_number_integer() ||
                input.size() != 2)
                return Fail(error, where, "a reference into another file is {\"file\": \"name\", \"pathID\": n}");
            value.symbol.kind = ValueSymbol::kExternalObject;
            value.symbol.name = input["file"].get<std::string>();
            value.symbol.number = input["pathID"].get<int64_t>();
            return true;
        }
        return ApplyStruct(node, value, input, where, baseFolder, error, recordsOntoElements);
    }

    if (isArray)
    {
        value.symbol = ValueSymbol();
        // The array's contents stay outside the value: items and bytes are emptied and only the
        // blob's name is kept.
        if (input.is_object() && input.contains("resourceArray"))
        {
            if (input.size() != 1 || !input["resourceArray"].is_string())
                return Fail(error, where, "an array in a resource image is {\"resourceArray\": \"blob\"}");
            value.items.clear();
            value.bytes.clear();
            value.symbol.kind = ValueSymbol::kResourceArray;
            value.symbol.name = input["resourceArray"].get<std::string>();
            return true;
        }
        const TypeTree* element = GetArrayElement(node);
        // Byte arrays are held as one packed string, not as one value per element, and accept each
        // of the forms ParseBytes knows.
        if (IsByteArray(node))
        {
            value.usesBytes = true;
            value.items.clear();
            return ParseBytes(input, baseFolder, value.bytes, where, error);
        }
        if (!input.is_array() || element == nullptr)
            return Fail(error, where, "'" + std::string(node.m_Type.c_str()) + "' takes a list");
        value.usesBytes = false;
        // Asked for, a record given by field name lands on the element the
        // object already holds at its place (an engine-made record keeps its
        // defaults for the fields it does not name); otherwise, and for any
        // other element, it starts from zeros.
        std::vector<SerializedValue> held = std::move(value.items);
        value.items.clear();
        value.items.reserve(input.size());
        for (size_t i = 0; i < input.size(); ++i)
        {
            // Suppose the array holds two records and the input lists three objects. With
            // recordsOntoElements the first two are merged onto the held records and the third
            // starts from defaults. Held elements past the end of the input are dropped, so the
            // input sets the length either way.
            if (recordsOntoElements && i < held.size() && input[i].is_object())
                value.items.push_back(std::move(held[i]));
            else
                value.items.push_back(MakeDefaultValue(*element));
            if (!ApplyJsonValue(*element, value.items.back(), input[i], where + "[" + std::to_string(i) + "]",
                                baseFolder, error, recordsOntoElements))
                return false;
        }
        return true;
    }

    if (isScalar)
        return ApplyScalar(node, value, input, where, error);

    // A container is a struct around one array, so the input is handed to that array and stored in
    // items[0]. The path stays the same, which keeps the wrapper out of error messages.
    if (const TypeTree* array = GetContainedArray(node))
    {
        // A map may be given as an object whose keys are its (string or number) keys.
        if (node.m_Type == "map" && input.is_object() && !input.contains("resourceArray"))
        {
            const TypeTree* pair = GetArrayElement(*array);
            if (pair == nullptr || pair->children.size() != 2)
                return Fail(error, where, "the map has no key and value");
            // JSON object keys are text. When the key type is not a scalar the text is used as it
            // stands; otherwise it is parsed, so {"5": "a"} becomes [[5, "a"]].
            const bool stringKeys = GetScalarKind(pair->children.front()) == ScalarKind::kNotScalar;
            json pairs = json::array();
            // nlohmann::json iterates object keys in text order, so "10" comes before "2". Where
            // another order is wanted, the map can be given as a list of [key, value] pairs, which
            // skips this branch.
            for (auto entry = input.begin(); entry != input.end(); ++entry)
            {
                json key = entry.key();
                if (!stringKeys)
                {
                    try
                    {
                        key = json::parse(entry.key());
                    }
                    catch (const json::exception&)
                    {
                        return Fail(error, where, "the map key '" + entry.key() + "' is not a number");
                    }
                }
                pairs.push_back(json::array({key, entry.value()}));
            }
            // From here the pairs take the ordinary list path, where each two-item list fills the
            // key and value by position. That is also where a parsed key is checked against its
            // type.
            return ApplyJsonValue(*array, value.items[0], pairs, where, baseFolder, error, recordsOntoElements);
        }
        return ApplyJsonValue(*array, value.items[0], input, where, baseFolder, error, recordsOntoElements);
    }

    // A GUID may be given as its text, 32 hex digits.
    if (node.m_Type == "GUID" && input.is_string() && node.children.size() == 4)
    {
        GUID guid;
        if (!StringToGUID(input.get<std::string>().c_str(), guid))
            return Fail(error, where, "a GUID is written as 32 hex digits");
        // The four words replace the items one for one, in the order of the node's four children.
        value.items.clear();
        for (uint32_t word : guid.data)
            value.items.push_back(SerializedValue::Integer(word));
        return true;
    }

    if (node.m_Type == "ColorRGBA" && node.children.size() == 1 && IsByteOrderedWord(node, node.children.front()))
    {
        // Collected separately so that a mere mismatch of form does not touch the caller's error.
        // The message already carries the path, so it is passed on with an empty where to avoid a
        // second prefix.
        std::string colourError;
        if (ApplyByteOrderedColour(value, input, where, &colourError))
            return true;
        if (!colourError.empty())
            return Fail(error, "", colourError);
    }
    return ApplyStruct(node, value, input, where, baseFolder, error, recordsOntoElements);
}

namespace
{
// Turns one field description into a type node, recursing through "fields". It only checks that a
// layout is well formed and builds the shape; the "value" entries wait for ApplyLayoutValues,
// since there is no value to fill yet.
bool BuildField(const json& spec, TypeTree& node, const std::string& where, std::string* error)
{
    if (!spec.is_object())
        return Fail(error, where, "a field is an object with \"name\" and \"type\"");
    // Unknown keys are refused, so a misspelt optional key such as "algin" is reported and not
    // silently ignored.
    for (auto key = spec.begin(); key != spec.end(); ++key)
    {
        static const char* const kKeys[] = {"name", "type", "value", "fields", "flags", "align", "version"};
        bool known = false;
        for (const char* allowed : kKeys)
            known = known || key.key() == allowed;
        if (!known)
            return Fail(error, where, "a field has no key '" + key.key() +
                                          "' (keys: name, type, value, fields, flags, align, version)");
    }
    if (!spec.contains("name") || !spec["name"].is_string())
        return Fail(error, where, "a field needs a \"name\"");
    const std::string name = spec["name"].get<std::string>();
    const std::string here = Join(where, name);
    if (!spec.contains("type") || !spec["type"].is_string())
        return Fail(error, here, "a field needs a \"type\"");
    const std::string type = spec["type"].get<std::string>();
    // With "fields" the type is just the name of a struct spelled out here, and MakeTypeNode is
    // not asked. Without it the type has to be one that MakeTypeNode can build.
    if (spec.contains("fields"))
    {
        if (!spec["fields"].is_array())
            return Fail(error, here, "\"fields\" is a list of fields");
        node.m_Type = type.c_str();
        node.m_Name = name.c_str();
        for (const json& childSpec : spec["fields"])
            if (!BuildField(childSpec, node.AddChild(), here, error))
                return false;
    }
    else
    {
        std::string message;
        if (!MakeTypeNode(type, name, node, &message))
            return Fail(error, here, message);
    }
    if (spec.contains("flags"))
    {
        int64_t flags = 0;
        if (!GetJsonInteger(spec["flags"], 0, UINT32_MAX, flags))
            return Fail(error, here, "\"flags\" is a 32-bit count, not " + spec["flags"].dump());
        ApplyDeclaredMetaFlags(node, static_cast<TransferMetaFlags>(flags));
    }
    if (spec.contains("align"))
    {
        if (!spec["align"].is_boolean())
            return Fail(error, here, "\"align\" is true or false");
        // Applied after "flags" and only ever adds the bit, so "align": false does not clear an
        // alignment bit that came from the flags.
        if (spec["align"].get<bool>())
            node.m_MetaFlag |= kMetaFlagAlignBytes;
    }
    if (spec.contains("version"))
    {
        int64_t version = 0;
        if (!GetJsonInteger(spec["version"], INT32_MIN, INT32_MAX, version))
            return Fail(error, here, "\"version\" is a 32-bit integer, not " + spec["version"].dump());
        node.m_Version = static_cast<SInt32>(version);
    }
    return true;
}

// Second pass over the layout, with the same nesting as BuildField. It relies on each spec having
// produced one child in the same order, so specs, node.children and value.items share an index.
bool ApplyLayoutValues(const json& specs, const TypeTree& node, SerializedValue& value, const std::string& where,
                       const std::string& baseFolder, std::string* error)
{
    size_t index = 0;
    for (const TypeTree& child : node.children)
    {
        const json& spec = specs[index];
        const std::string here = Join(where, child.m_Name.c_str());
        // Inner values go in first, so a "value" on the outer field overrides them where both name
        // a field. If inner x has the value 1 and the outer value is {"x": 2}, x ends up as 2,
        // while inner fields the outer value does not name keep theirs.
        if (spec.contains("fields") &&
            !ApplyLayoutValues(spec["fields"], child, value.items[index], here, baseFolder, error))
            return false;
        if (spec.contains("value") && !ApplyJsonValue(child, value.items[index], spec["value"], here, baseFolder, error))
            return false;
        ++index;
    }
    return true;
}
} // namespace

// Builds the type tree from the whole layout before it makes the value, because the default value
// takes its shape from the finished tree. Only then are the described values laid over the
// defaults. The tree's previous contents are discarded, and after a failure tree and value may be
// half built.
bool BuildLayout(const std::string& className, const json& layout, const std::string& baseFolder, TypeTree& tree,
                 SerializedValue& value, std::string* error)
{
    if (!layout.is_array())
        return Fail(error, "", "a layout is a list of fields");
    tree.Reset();
    tree.m_Type = className.c_str();
    tree.m_Name = "Base";
    for (const json& spec : layout)
        if (!BuildField(spec, tree.AddChild(), "", error))
            return false;
    FinalizeTypeTree(tree);
    value = MakeDefaultValue(tree);
    return ApplyLayoutValues(layout, tree, value, "", baseFolder, error);
}

// Walks a value whose references carry instance IDs in their first item and turns each into a
// symbol, so that no raw ID is left among the numbers.
void MarkLiveReferences(const TypeTree& node, SerializedValue& value)
{
    if (IsReferenceNode(node) && value.items.size() == 2)
    {
        // Read before both items are zeroed, since the ID lives in the first of them. An ID of 0
        // is a null reference and gets no symbol.
        const int64_t instanceID = value.items[0].integer;
        value.items[0] = SerializedValue::Integer(0);
        value.items[1] = SerializedValue::Integer(0);
        if (instanceID != 0)
        {
            value.symbol.kind = ValueSymbol::kLiveReference;
            value.symbol.number = instanceID;
        }
        return;
    }
    if (IsArrayNode(node))
    {
        // Every element shares the one element node. Packed byte arrays have their items cleared
        // by ApplyJsonValue, so this loop has nothing to do for them.
        if (const TypeTree* element = GetArrayElement(node))
            for (SerializedValue& item : value.items)
                MarkLiveReferences(*element, item);
        return;
    }
    size_t index = 0;
    for (const TypeTree& child : node.children)
    {
        // Guards against a value with fewer items than the node has children; the surplus children
        // are passed over.
        if (index < value.items.size())
            MarkLiveReferences(child, value.items[index]);
        ++index;
    }
}
// Returns an empty string when every key is allowed, so callers test for emptiness. Only the first
// unknown key is reported, together with the full list of accepted ones.
std::string UnknownKeyMessage(const json& object, std::initializer_list<const char*> keys, const std::string& what)
{
    for (auto entry = object.begin(); entry != object.end(); ++entry)
        if (std::none_of(keys.begin(), keys.end(), [&](const char* key) { return entry.key() == key; }))
        {
            std::string list;
            for (const char* key : keys)
                list += (list.empty() ? "" : ", ") + std::string(key);
            return "no key '" + entry.key() + "' in " + what + " (keys: " + list + ")";
        }
    return std::string();
}

} // namespace databuilder
