/*
 * Registers the class and serializes its list of asset references through one template shared by
 * the transfer back ends.
 */
#include "Runtime/AssetLoading/Preload/PreloadData.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(PreloadData)

PreloadData::PreloadData(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

PreloadData::~PreloadData() = default;

template <class TransferFunction>
void PreloadData::Transfer(TransferFunction& transfer)
{
    // The base class's fields come first, so they precede the list in the data.
    Super::Transfer(transfer);
    transfer.Transfer(m_Assets, "m_Assets");
}

IMPLEMENT_OBJECT_SERIALIZE(PreloadData)
