#pragma once
// OcclusionArea: a box of the level that the occlusion bake treats as a view
// volume. At run time it only carries its stored box.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Scene/GameObjects/Component.h"

class OcclusionArea : public Component
{
    REGISTER_DERIVED_CLASS(OcclusionArea, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    OcclusionArea(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;

    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center) { m_Center = center; }
    const Vector3f& GetSize() const { return m_Size; }
    void SetSize(const Vector3f& size) { m_Size = size; }
    bool IsViewVolume() const { return m_IsViewVolume; }

protected:
    ~OcclusionArea() override = default;

private:
    Vector3f m_Size;
    Vector3f m_Center;
    bool m_IsViewVolume;
};
