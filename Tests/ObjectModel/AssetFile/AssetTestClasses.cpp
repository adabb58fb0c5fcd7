/*
 * Defines two asset classes for tests to store, load and copy. Each constructor calls Reset, and
 * each Transfer template names the fields in stored order for whichever back end runs it. A field
 * that a stored layout lacks therefore keeps its Reset value.
 */
#include "Tests/ObjectModel/AssetFile/AssetTestClasses.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(TestMaterial)
IMPLEMENT_CLASS(TestMesh)

TestMaterial::TestMaterial(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    Reset();
}

TestMaterial::~TestMaterial() = default;

void TestMaterial::Reset()
{
    m_Shininess = 0.5f;
    m_Queue = 2000;
    m_Offset = Vector3f(0, 0, 0);
    m_Color = ColorRGBAf(1, 1, 1, 1);
    m_Tint = ColorRGBA32(255, 255, 255, 255);
    m_Mask = BitField(0xFFFFFFFFu);
    m_Flag = 0;
    m_Other = PPtr<Object>();
    m_Textures.clear();
}

void TestMaterial::FinishLoading(ObjectLoadMode loadMode)
{
    ++m_FinishLoadingCalls;
    m_LastLoadMode = loadMode;
}

template <class TransferFunction>
void TestMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Shininess, "m_Shininess");
    transfer.Transfer(m_Queue, "m_Queue");
    transfer.Transfer(m_Offset, "m_Offset");
    transfer.Transfer(m_Color, "m_Color");
    transfer.Transfer(m_Tint, "m_Tint");
    transfer.Transfer(m_Mask, "m_Mask");
    transfer.Transfer(m_Flag, "m_Flag");
    // Pads after the one-byte m_Flag so that the reference behind it starts aligned.
    transfer.Align();
    transfer.Transfer(m_Other, "m_Other", kMetaFlagFollowReference);
    transfer.Transfer(m_Textures, "m_Textures");
}

IMPLEMENT_OBJECT_SERIALIZE(TestMaterial)

TestMesh::TestMesh(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode), m_Vertices(kMemDefault)
{
    Reset();
}

TestMesh::~TestMesh() = default;

void TestMesh::Reset()
{
    m_ImageSlot = -1;
    m_Vertices.clear();
}

template <class TransferFunction>
void TestMesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_ImageSlot, "m_ImageSlot");
    // Must stay between the two transfers: the slot just read decides whether the vertices come
    // from a resource image or, at -1, from the inline data.
    transfer.SetActiveResourceImage(m_ImageSlot);
    transfer.Transfer(m_Vertices, "m_Vertices");
}

IMPLEMENT_OBJECT_SERIALIZE(TestMesh)
