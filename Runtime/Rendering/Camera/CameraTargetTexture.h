#pragma once
// The camera's stored reference to the render texture it draws into: stored as
// "PPtr<RenderTexture>", resolved to a live texture of class 84. Kept as its
// own small type so the camera need not see the render-texture class itself.

#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Textures/Texture.h"

struct CameraTargetTexture
{
    static constexpr int kRenderTextureClassID = 84;

    InstanceID instanceID = 0;

    // The live render texture, else null.
    Texture* Get() const
    {
        Texture* texture = PPtr<Texture>::DereferenceChecked(instanceID);
        return texture && texture->IsDerivedFrom(kRenderTextureClassID) ? texture : nullptr;
    }

    static const char* GetTypeString() { return "PPtr<RenderTexture>"; }
    static constexpr bool MightContainPPtr() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (TransferFunction::IsRemapPPtrTransfer())
        {
            PPtr<Texture> reference = PPtr<Texture>::FromInstanceID(instanceID);
            transfer.Transfer(reference, "m_TargetTexture");
            instanceID = reference.GetInstanceID();
        }
        else
        {
            pptr_detail::TransferReference(instanceID, transfer, true);
        }
    }
};
