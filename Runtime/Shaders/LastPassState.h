#pragma once
// LastPassState: what the last script-made Material.SetPass applied, which
// the immediate draws that follow it need (Renderer.Render, the GL calls,
// Graphics.DrawMeshNow): the material, kept by instance ID so that a material
// destroyed since resolves to nothing, and the vertex channel bindings the
// pass returned.
//
//   if (const VertexChannelBinding* channels = material->SetPass(pass, subShader))
//       GetLastPassState().Record(material->GetInstanceID(), channels);
//   ...
//   Material* material = GetLastPassState().GetMaterial();   // null: no SetPass, or it is gone
//
// Main thread only.

#include "Runtime/ObjectModel/Object/InstanceID.h"

class Material;
class VertexChannelBinding;

class LastPassState
{
public:
    void Record(InstanceID material, const VertexChannelBinding* channels)
    {
        m_Material = material;
        m_Channels = channels;
    }
    void Clear() { Record(0, nullptr); }

    // The material of the last SetPass while it lives; else null.
    Material* GetMaterial() const;
    InstanceID GetMaterialInstanceID() const { return m_Material; }
    // Null when the last SetPass set nothing to draw with.
    const VertexChannelBinding* GetChannels() const { return m_Channels; }

private:
    InstanceID m_Material = 0;
    const VertexChannelBinding* m_Channels = nullptr;
};

LastPassState& GetLastPassState();
