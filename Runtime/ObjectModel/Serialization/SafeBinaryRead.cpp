/*
 * Matches the fields a transfer function asks for against a stored type tree and works out where
 * their bytes lie. BeginTransfer searches the children of the record on top of m_StackInfo, adds
 * up the stored sizes of those it passes with SkipStoredNode, and pushes a record for the field;
 * EndTransfer pops it. Arrays add a second record in m_PositionInArray that counts elements. Start
 * must come first, and the reader it returns must be opened before a count or value is read.
 */
#include "Runtime/ObjectModel/Serialization/SafeBinaryRead.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"

#include <limits>

namespace
{
// The array record of an array that has no cached element yet.
constexpr SInt64 kNothingCached = 0x7FFFFFFF;

bool IsOneOf(const FieldRenameTable::OldNameSet* names, const TypeTreeString& name)
{
    if (names == nullptr)
        return false;
    for (const EngineString& candidate : *names)
        if (candidate.size() == name.size() && candidate.compare(0, candidate.size(), name.c_str(), name.size()) == 0)
            return true;
    return false;
}

size_t AddSaturated(size_t position, uint64_t bytes)
{
    // The test subtracts instead of adding, so it can't wrap itself; an oversized length ends at
    // the largest position instead of landing back inside the object.
    return bytes > std::numeric_limits<size_t>::max() - position ? std::numeric_limits<size_t>::max()
                                                                   : position + static_cast<size_t>(bytes);
}
} // namespace

SafeBinaryRead::SafeBinaryRead()
    : m_BaseBytePosition(0), m_BaseByteSize(0), m_OldBaseType(nullptr), m_CurrentStackInfo(nullptr),
      m_CurrentPositionInArray(nullptr), m_Renames(nullptr), m_TypelessDataPosition(0)
{
}

BlockCacheReader& SafeBinaryRead::Start(const TypeTree& storedRoot, size_t position, size_t size,
                                        TransferInstructionFlags flags)
{
    // The tree is kept by pointer and must outlive the read. With the stacks emptied, the next
    // BeginTransfer call is taken as the root.
    m_OldBaseType = &storedRoot;
    m_BaseBytePosition = position;
    m_BaseByteSize = size;
    m_Flags = flags;
    m_StackInfo.clear();
    m_PositionInArray.clear();
    m_CurrentStackInfo = nullptr;
    m_CurrentPositionInArray = nullptr;
    return m_Cache;
}

SInt32 SafeBinaryRead::ReadCountAt(size_t position)
{
    SInt32 count = 0;
    m_Cache.SetPosition(position);
    m_Cache.Read(count);
    if (ConvertEndianess())
        SwapEndianBytes(count);
    return count;
}

size_t SafeBinaryRead::MinimumStoredSize(const TypeTree* element)
{
    // Cheap lower bound; at least 1 so that no count exceeds the bytes left.
    if (element == nullptr)
        return 1;
    if (element->m_ByteSize > 0 && (element->m_MetaFlag & kMetaFlagAnyChildAligns) == 0)
        return static_cast<size_t>(element->m_ByteSize);
    if (element->m_IsArray)
        return 4;
    return 1;
}

size_t SafeBinaryRead::SkipStoredNode(const TypeTree& node, size_t position)
{
    if (m_Cache.IsOutOfBounds())
        return position;
    if (node.m_ByteSize >= 0 && (node.m_MetaFlag & kMetaFlagAnyChildAligns) == 0)
    {
        position = AddSaturated(position, static_cast<uint64_t>(node.m_ByteSize));
    }
    else if (node.m_IsArray)
    {
        // Read as unsigned, a stored -1 becomes 4294967295 and has to pass the element count check
        // below instead of looking like an empty array.
        const UInt32 count = static_cast<UInt32>(ReadCountAt(position));
        position = AddSaturated(position, 4);
        const TypeTree* element = node.children.size() >= 2 ? &node.children.back() : nullptr;
        if (element == nullptr || count == 0)
        {
            // Nothing stored per element.
        }
        else if (!m_Cache.CheckElementCount(position, count, MinimumStoredSize(element)))
        {
            return position;
        }
        else if (!element->HasFixedStoredSize())
        {
            for (UInt32 i = 0; i < count && !m_Cache.IsOutOfBounds(); ++i)
                position = SkipStoredNode(*element, position);
        }
        else
        {
            position = AddSaturated(position, static_cast<uint64_t>(count) * static_cast<uint64_t>(element->m_ByteSize));
        }
    }
    else
    {
        for (const TypeTree& child : node.children)
        {
            position = SkipStoredNode(child, position);
            if (m_Cache.IsOutOfBounds())
                return position;
        }
    }
    // Padding follows the node's data: an array of three 2-byte elements at 100 takes 4 + 6 bytes
    // to 110, which rounds up to 112.
    if (node.m_MetaFlag & kMetaFlagAlignBytes)
        position = AddSaturated(position, 3) & ~static_cast<size_t>(3);
    return position;
}

// Every result but kNotFound leaves a record on the stack that the caller must pop with
// EndTransfer, kNeedConversion included; kNotFound pushes nothing.
int SafeBinaryRead::BeginTransfer(const char* name, const char* typeName, ConversionFunction** conversion,
                                  bool ignoreType)
{
    if (conversion)
        *conversion = nullptr;

    if (m_StackInfo.empty())
    {
        if (m_OldBaseType->m_Name != name)
            ErrorString("name != m_OldBaseType->m_Name");
        StackedInfo root;
        root.type = m_OldBaseType;
        root.currentTypeName = typeName;
        root.bytePosition = m_BaseBytePosition;
        root.version = 1;
        root.cachedBytePosition = m_BaseBytePosition;
        root.cachedIterator = m_OldBaseType->children.begin();
        m_StackInfo.push_back(root);
        m_CurrentStackInfo = &m_StackInfo.back();
        return kMatchesType;
    }

    StackedInfo& current = *m_CurrentStackInfo;
    const TypeTree::TypeTreeList& children = current.type->children;

    // Fields read in stored order are found at once from where the last search stopped.
    size_t position = current.cachedBytePosition;
    TypeTree::const_iterator found = children.end();
    // The search starts at the field found last, not after it, so array elements can ask for
    // "data" repeatedly. With 4-byte fields a and b at 100 and 104, a search for c after b starts
    // at b and skips it to 108.
    for (TypeTree::const_iterator i = current.cachedIterator; i != children.end(); ++i)
    {
        if (i->m_Name == name)
        {
            found = i;
            break;
        }
        position = SkipStoredNode(*i, position);
    }

    if (found == children.end())
    {
        const FieldRenameTable::OldNameSet* localOldNames =
            m_Renames ? m_Renames->FindOldNames(current.currentTypeName, name) : nullptr;
        const FieldRenameTable::OldNameSet* globalOldNames =
            GetGlobalFieldRenameTable().FindOldNames(current.currentTypeName, name);
        // The second pass starts over at the first child, for fields asked for out of order or
        // stored under an old name. An exact name further on was already preferred by the first
        // pass; here the first match in stored order wins.
        position = current.bytePosition;
        for (TypeTree::const_iterator i = children.begin(); i != children.end(); ++i)
        {
            if (i->m_Name == name || IsOneOf(localOldNames, i->m_Name) || IsOneOf(globalOldNames, i->m_Name))
            {
                found = i;
                break;
            }
            position = SkipStoredNode(*i, position);
        }
        if (found == children.end())
            return kNotFound;
    }

    // Saved before an element offset is added: in an array this stays the start of element 0, from
    // which later offsets are computed. A failed lookup returns earlier and leaves the cached pair
    // as it was.
    current.cachedIterator = found;
    current.cachedBytePosition = position;

    // The first child, the count, is excluded: BeginArrayTransfer reads it before pushing its own
    // array record, so in a nested array the index advanced here would be the outer array's.
    if (current.type->m_IsArray && found != children.begin() && m_CurrentPositionInArray != nullptr)
    {
        // An element: find element n of the array.
        ArrayPositionInfo& array = *m_CurrentPositionInArray;
        const SInt64 index = array.arrayPosition;
        if (!found->HasFixedStoredSize())
        {
            SInt64 reached = 0;
            size_t elementPosition = position;
            // Going forward resumes from the cached element: with element 4 cached, element 5
            // takes one skip. Going back, or with kNothingCached in the record, the walk starts at
            // element 0.
            if (index >= array.cachedArrayPosition)
            {
                reached = array.cachedArrayPosition;
                elementPosition = array.cachedBytePosition;
            }
            for (; reached < index && !m_Cache.IsOutOfBounds(); ++reached)
                elementPosition = SkipStoredNode(*found, elementPosition);
            array.cachedArrayPosition = index;
            array.cachedBytePosition = elementPosition;
            position = elementPosition;
        }
        else
        {
            position = AddSaturated(position, static_cast<uint64_t>(index) * static_cast<uint64_t>(found->m_ByteSize));
        }
        // Each request uses up an element, even a probe, which is why TransferArrayElements sets
        // the index back to 0 after its own.
        ++array.arrayPosition;
    }

    StackedInfo next;
    next.type = &*found;
    next.currentTypeName = typeName;
    next.bytePosition = position;
    next.version = 1;
    next.cachedBytePosition = position;
    next.cachedIterator = found->children.begin();
    m_StackInfo.push_back(next);
    m_CurrentStackInfo = &m_StackInfo.back();

    if (!ignoreType && found->m_Type != typeName)
    {
        // The record is already pushed, so a conversion function can read the stored value through
        // ReadStoredScalar at this field's position.
        if (conversion)
            *conversion = FindTypeConversion(found->m_Type.c_str(), typeName);
        return kNeedConversion;
    }
    return found->HasFixedStoredSize() ? kFastPathMatchesType : kMatchesType;
}

void SafeBinaryRead::EndTransfer()
{
    m_StackInfo.pop_back();
    m_CurrentStackInfo = m_StackInfo.empty() ? nullptr : &m_StackInfo.back();
}

bool SafeBinaryRead::BeginArrayTransfer(const char* name, const char* typeName, SInt32& size)
{
    if (BeginTransfer(name, typeName, nullptr, false) == kNotFound)
        return false;
    ConversionFunction* conversion = nullptr;
    // If the count isn't stored or has no conversion, size keeps the caller's value. The count
    // isn't checked against the bytes left here; callers do that before sizing anything.
    const int result = BeginTransfer("size", "int", &conversion, false);
    if (result > 0)
    {
        TransferBasicData(size);
        EndTransfer();
    }
    else if (result < 0)
    {
        if (conversion)
            conversion(&size, *this);
        EndTransfer();
    }
    ArrayPositionInfo array;
    array.arrayPosition = 0;
    array.cachedBytePosition = static_cast<size_t>(-1);
    array.cachedArrayPosition = kNothingCached;
    m_PositionInArray.push_back(array);
    m_CurrentPositionInArray = &m_PositionInArray.back();
    return true;
}

void SafeBinaryRead::EndArrayTransfer()
{
    // Brings back the enclosing array's record, so an outer loop goes on at its own index.
    m_PositionInArray.pop_back();
    m_CurrentPositionInArray = m_PositionInArray.empty() ? nullptr : &m_PositionInArray.back();
    EndTransfer();
}

const TypeTree* SafeBinaryRead::CurrentArrayElementNode() const
{
    const TypeTree* array = m_CurrentStackInfo->type;
    return array->children.size() >= 2 ? &array->children.back() : nullptr;
}

bool SafeBinaryRead::CheckCurrentArrayCount(SInt32 count)
{
    // The elements follow the count word of the array node.
    const size_t dataPosition = AddSaturated(m_CurrentStackInfo->bytePosition, 4);
    return m_Cache.CheckElementCount(dataPosition, static_cast<UInt32>(count),
                                     MinimumStoredSize(CurrentArrayElementNode()));
}

// One stack record serves all elements of a fixed-size array. The iterator must go back to the
// first child together with the position, since reading the previous element may have moved both.
// From 104, element 2 of 12 bytes starts at 128.
void SafeBinaryRead::MoveToFixedElement(size_t dataPosition, size_t elementSize, SInt64 index)
{
    const size_t position = AddSaturated(dataPosition, static_cast<uint64_t>(index) * elementSize);
    m_CurrentStackInfo->bytePosition = position;
    m_CurrentStackInfo->cachedBytePosition = position;
    m_CurrentStackInfo->cachedIterator = m_CurrentStackInfo->type->children.begin();
    m_CurrentPositionInArray->arrayPosition = index + 1;
}

void SafeBinaryRead::TransferTypelessData(UInt32* byteSize, const char* name, TransferMetaFlags)
{
    SInt32 size = 0;
    if (!BeginArrayTransfer(name, "TypelessData", size))
    {
        *byteSize = 0;
        return;
    }
    // The bytes follow the count word.
    m_TypelessDataPosition = AddSaturated(m_CurrentStackInfo->bytePosition, 4);
    if (!m_Cache.CheckElementCount(m_TypelessDataPosition, static_cast<UInt32>(size), 1))
        size = 0;
    // Ending the transfer pops the node, so the payload step depends on m_TypelessDataPosition;
    // read the payload before the next blob overwrites it.
    EndArrayTransfer();
    *byteSize = static_cast<UInt32>(size);
}

void SafeBinaryRead::ReadTypelessDataPayload(UInt32 size, void* destination)
{
    if (size == 0 || destination == nullptr)
        return;
    m_Cache.SetPosition(m_TypelessDataPosition);
    m_Cache.ReadDirect(destination, size);
}

// Compares the given name with direct children alone; a field stored under an old name gives false
// even where BeginTransfer would find it.
bool SafeBinaryRead::ActiveTypeHasField(const char* name) const
{
    const TypeTree* stored = GetActiveOldTypeTree();
    if (!stored)
        return false;
    for (const TypeTree& field : stored->children)
        if (field.m_Name == name)
            return true;
    return false;
}
