#pragma once
// Services that go through the serialized form of objects: copying one
// object's state into another, writing and reading an object to and from a
// byte vector, collecting what an object references, and the type-tree
// comparisons that asset files and these services use.
//
//   dynamic_array<UInt8> bytes(kMemTempAlloc);
//   WriteObjectToVector(bytes, *source, kSkipGameObjectLinks);
//   ReadObjectFromVector(destination, bytes, kSkipGameObjectLinks);
//
// The byte vectors hold the streamed wire form in the machine's byte order;
// references in them are instance IDs unless the flags say otherwise.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <set>

class Object;
class TypeTree;

// Logs the size-mismatch error of an object read (bytes read, bytes stored).
void ReportSerializationSizeMismatch(int classID, int bytesRead, int bytesStored);

// Byte size, field name, type name, version and the align-after flag of each
// node, their child counts and then the children pairwise; index and the array
// flag are not compared.
bool IsTypeTreeEqual(const TypeTree& a, const TypeTree& b);
// The node reached from tree by a dotted path of field names ("m_Shape.m_Radius"),
// each segment matched exactly against the children's names; null when a
// segment matches none.
const TypeTree* FindTypeTreeNodeByPath(const TypeTree& tree, const char* path);

// Copies source's serialized state into destination and finishes it with
// load mode 4. Both must be of one class (and of one layout when the layout
// depends on the instance), else "Source and Destination Types do not match"
// is logged and destination is left alone. Main thread.
void CopySerialized(Object& source, Object& destination);

// Empties bytes and writes object into it with the streamed writer.
void WriteObjectToVector(dynamic_array<UInt8>& bytes, Object& object, TransferInstructionFlags flags);
// Reads object from bytes with the streamed reader of the machine's byte order.
void ReadObjectFromVector(Object* object, const dynamic_array<UInt8>& bytes, TransferInstructionFlags flags);

// Adds object and every object reachable from it through references that carry
// the follow flag (0x40), loading objects as needed. Main thread.
void CollectReferencedObjects(Object* object, std::set<InstanceID>& instanceIDs);
