#pragma once
// Stored at local ID 1 of a level's shared-assets file: the objects a level
// load reads on the loading thread before the level's own objects, so that the
// level arrives with its assets ready.

#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <vector>

class PreloadData : public NamedObject
{
    REGISTER_DERIVED_CLASS(PreloadData, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    PreloadData(MemoryLabel label, ObjectCreationMode mode);

    const std::vector<PPtr<Object>>& GetAssets() const { return m_Assets; }
    std::vector<PPtr<Object>>& GetAssets() { return m_Assets; }

protected:
    ~PreloadData() override;

private:
    std::vector<PPtr<Object>> m_Assets;
};
