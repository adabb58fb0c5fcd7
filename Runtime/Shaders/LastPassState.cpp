/*
 * Resolves the recorded instance ID back to a live Material and keeps the one state that callers
 * share.
 */
#include "Runtime/Shaders/LastPassState.h"

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

Material* LastPassState::GetMaterial() const
{
    return m_Material ? dynamic_object_cast<Material>(Object::IDToPointer(m_Material)) : nullptr;
}

LastPassState& GetLastPassState()
{
    static LastPassState state;
    return state;
}
