/*
 * Turns objects into streamed bytes and back, and builds object copying and reference collection
 * on the same transfer functions. A copy writes the source into a temporary vector, reads that
 * vector into the destination and then finishes the destination's loading, so the write and the
 * read must use the same flags. Type trees are compared first when the layout depends on the
 * instance, because the bytes carry no field names to match by. Collecting runs a remap transfer
 * over each object found and uses the callback only to see the references. Stream errors are
 * logged, not returned to the caller.
 */
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ValueTypeTransfer.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"
#include "Runtime/ObjectModel/Serialization/RemapPPtrTransfer.h"
#include "Runtime/ObjectModel/Serialization/StreamedBinaryRead.h"
#include "Runtime/ObjectModel/Serialization/StreamedBinaryWrite.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

#include <cstring>

// The value types of the core services state these flags themselves.
static_assert(value_transfer::kHiddenField == kMetaFlagHidden, "value types and serialization disagree");
static_assert(value_transfer::kCompactValueType == kMetaFlagValueType, "value types and serialization disagree");

namespace
{
constexpr size_t kMemoryStreamBlockSize = 256;
const char* const kMemoryStreamName = "MemoryStream";
} // namespace

bool IsTypeTreeEqual(const TypeTree& a, const TypeTree& b)
{
    // Of the meta flags only the alignment bit takes part, since it moves the bytes that follow a
    // node; trees differing in other flag bits still count as equal.
    if (a.m_ByteSize != b.m_ByteSize || a.m_Name != b.m_Name || a.m_Type != b.m_Type || a.m_Version != b.m_Version ||
        (a.m_MetaFlag & kMetaFlagAlignBytes) != (b.m_MetaFlag & kMetaFlagAlignBytes))
        return false;
    // With equal counts established here, the loop below needs to test only one of the two
    // iterators.
    if (a.children.size() != b.children.size())
        return false;
    TypeTree::const_iterator i = a.children.begin();
    TypeTree::const_iterator j = b.children.begin();
    for (; i != a.children.end(); ++i, ++j)
        if (!IsTypeTreeEqual(*i, *j))
            return false;
    return true;
}

// Descends one level per segment. For "m_Shape.m_Radius" the first pass compares 7 characters
// among the root's children, the second 8 among the children of the node found. The root's own
// name is never matched, and the result points into the given tree, so it lives only as long as
// that tree.
const TypeTree* FindTypeTreeNodeByPath(const TypeTree& tree, const char* path)
{
    const TypeTree* node = &tree;
    const char* segment = path;
    while (true)
    {
        const char* dot = std::strchr(segment, '.');
        const size_t length = dot ? static_cast<size_t>(dot - segment) : std::strlen(segment);
        const TypeTree* found = nullptr;
        for (const TypeTree& child : node->children)
        {
            // The segment ends at a dot rather than a terminator, so the length is compared first;
            // that also keeps a name that is merely a prefix from matching.
            if (child.m_Name.size() == length && std::memcmp(child.m_Name.data(), segment, length) == 0)
            {
                found = &child;
                break;
            }
        }
        if (found == nullptr)
            return nullptr;
        node = found;
        if (dot == nullptr)
            return node;
        segment = dot + 1;
    }
}

void WriteObjectToVector(dynamic_array<UInt8>& bytes, Object& object, TransferInstructionFlags flags)
{
    bytes.clear();
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(flags);
    write.GetCache().Open(&memory);
    object.TransferWithStreamedBinaryWrite(write);
    // The position is taken before finishing, then checked against the vector's final size; a
    // difference means that bytes were lost or added on the way.
    const size_t written = write.GetCache().GetPosition();
    const bool finished = write.GetCache().FinishWriting();
    if (!finished || written != bytes.size())
        ErrorString("Error while writing serialized data.");
}

void ReadObjectFromVector(Object* object, const dynamic_array<UInt8>& bytes, TransferInstructionFlags flags)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), kMemoryStreamBlockSize, kMemoryStreamName);
    StreamedBinaryRead<false> read(flags);
    read.GetCache().Open(&memory, 0, bytes.size());
    object->TransferWithStreamedBinaryRead(read);
    // A read past the end stops at the end (and yields zeros), so running out counts as well.
    const bool outOfBounds = read.GetCache().IsOutOfBounds();
    const size_t end = read.GetCache().Finish();
    // Only reading too far is reported. The object keeps whatever was transferred up to then, and
    // the caller gets no result to test.
    if (outOfBounds || end > bytes.size())
        ErrorString("Error while reading serialized data.");
}

void CopySerialized(Object& source, Object& destination)
{
    if (source.GetClassID() != destination.GetClassID())
    {
        ErrorString("Source and Destination Types do not match");
        return;
    }
    // Equal class IDs settle the layout for other classes, so the cost of generating two trees is
    // paid only here.
    if (source.HasInstanceSpecificLayout())
    {
        TypeTree sourceTree;
        TypeTree destinationTree;
        // The trees are generated with the link-skipping flag that the copy below also uses, so
        // links left out of the copy do not decide the comparison.
        GenerateTypeTree(source, sourceTree, kSkipGameObjectLinks);
        GenerateTypeTree(destination, destinationTree, kSkipGameObjectLinks);
        if (!IsTypeTreeEqual(sourceTree, destinationTree))
        {
            ErrorString("Source and Destination Types do not match");
            return;
        }
    }
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    WriteObjectToVector(bytes, source, kSkipGameObjectLinks | kInMemoryCopy);
    ReadObjectFromVector(&destination, bytes, kSkipGameObjectLinks | kInMemoryCopy);
    // Runs only after all the state has been read, so the destination finishes loading with its
    // new values.
    destination.FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

namespace
{
// Follows the references that carry the follow flag, breadth first through a
// work list so that long chains of references cannot exhaust the stack.
class ReferencedObjectCollector : public RemapInstanceIDCallback
{
public:
    explicit ReferencedObjectCollector(std::set<InstanceID>& found) : m_Found(found), m_Pending(kMemTempAlloc) {}

    // Returns the ID unchanged, so the walk leaves the visited object's references as they were.
    InstanceID RemapInstanceID(InstanceID instanceID, TransferMetaFlags metaFlags) override
    {
        if (metaFlags & kMetaFlagFollowReference)
            Visit(instanceID);
        return instanceID;
    }

    void Visit(InstanceID instanceID)
    {
        Object* object = PPtr<Object>::Dereference(instanceID);
        // The result set doubles as the visited mark: an ID is queued only when newly inserted, so
        // a cycle such as A to B to A ends after each was visited once. References that resolve to
        // no object are not recorded.
        if (object && m_Found.insert(instanceID).second)
            m_Pending.push_back(instanceID);
    }

    void Run()
    {
        while (!m_Pending.empty())
        {
            const InstanceID instanceID = m_Pending.back();
            // Removed before the transfer, because the callback appends to this same list while
            // the object is being visited.
            m_Pending.pop_back();
            Object* object = PPtr<Object>::Dereference(instanceID);
            if (!object)
                continue;
            RemapPPtrTransfer remap(kNoTransferInstructionFlags, false);
            remap.SetRemapCallback(this);
            object->TransferWithRemapPPtrTransfer(remap);
        }
    }

private:
    std::set<InstanceID>& m_Found;
    dynamic_array<InstanceID> m_Pending;
};
} // namespace

// IDs already in the set are taken as visited and not followed again. If the set already holds the
// starting object, nothing is added.
void CollectReferencedObjects(Object* object, std::set<InstanceID>& instanceIDs)
{
    if (object == nullptr)
        return;
    ReferencedObjectCollector collector(instanceIDs);
    // The object itself counts as a reference that is followed.
    collector.RemapInstanceID(object->GetInstanceID(), kMetaFlagFollowReference);
    collector.Run();
}
