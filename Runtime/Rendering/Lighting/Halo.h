#pragma once
// Halo: a soft glowing disc of a colour and a radius around its game object,
// drawn by the level's halo manager while the component is registered.
// HaloLayer has no fields and does nothing in the player; levels may store it.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"

class Halo : public Behaviour
{
    REGISTER_DERIVED_CLASS(Halo, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    Halo(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    ColorRGBA32 GetColor() const { return m_Color; }
    void SetColor(ColorRGBA32 color) { m_Color = color; }
    float GetSize() const { return m_Size; }
    void SetSize(float size) { m_Size = size; }
    int GetHandle() const { return m_Handle; }

protected:
    ~Halo() override;

private:
    static void HandleTransformChanged(Object* receiver, int, MessageData&);
    // The record gets the world position, colour, size and layer.
    void UpdateHalo();

    ColorRGBA32 m_Color = ColorRGBA32(128, 128, 128, 255);
    float m_Size = 5.0f;
    int m_Handle = 0;
};

class HaloLayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(HaloLayer, Behaviour)
public:
    HaloLayer(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

    void AddToManager() override {}
    void RemoveFromManager() override {}

protected:
    ~HaloLayer() override;
};
