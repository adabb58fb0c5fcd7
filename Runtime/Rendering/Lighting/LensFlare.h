#pragma once
// LensFlare puts a Flare at its game object's position, or for a directional
// flare infinitely far away against the direction the object faces. While
// registered it holds an entry of the flare manager and keeps it up to date.
// FlareLayer on a camera's game object makes that camera draw lens flares.

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Rendering/Lighting/Flare.h"
#include "Runtime/CoreServices/Containers/BitField.h"

class LensFlare : public Behaviour
{
    REGISTER_DERIVED_CLASS(LensFlare, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    LensFlare(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Each setter stores the value and updates a registered entry.
    Flare* GetFlare() const { return m_Flare; }
    InstanceID GetFlareID() const { return m_Flare.GetInstanceID(); }
    void SetFlare(Flare* flare);
    float GetBrightness() const { return m_Brightness; }
    void SetBrightness(float brightness);
    float GetFadeSpeed() const { return m_FadeSpeed; }
    void SetFadeSpeed(float speed);
    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color);
    uint32_t GetIgnoreLayers() const { return m_IgnoreLayers.m_Bits; }
    bool GetDirectional() const { return m_Directional; }
    int GetHandle() const { return m_Handle; }

    // Copies the settings into the flare manager's entry.
    void UpdateFlare();

protected:
    ~LensFlare() override;

private:
    static void HandleTransformChanged(Object* receiver, int, MessageData&);

    PPtr<Flare> m_Flare;
    ColorRGBAf m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 0.0f);
    float m_Brightness = 1.0f;
    float m_FadeSpeed = 3.0f;
    BitField m_IgnoreLayers;  // layers that do not occlude
    bool m_Directional = false;
    int m_Handle = -1;
};

class FlareLayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(FlareLayer, Behaviour)
public:
    FlareLayer(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    void AddToManager() override;
    void RemoveFromManager() override;

protected:
    ~FlareLayer() override;
};
