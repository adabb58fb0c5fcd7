#pragma once
// Tree (class 193): the component a tree prefab carries so that a tree placed
// as an ordinary game object (not painted on a terrain) sways in the wind as
// terrain trees do. Just before its MeshRenderer is drawn by a camera
// ("OnWillRenderObject") it replaces that renderer's own shader properties
// with the wind on the renderer's bounds, turned into the tree's local space:
//
//   "_Wind" = (local wind x, y, z, turbulence)
//
// so every other property a script set on that renderer's block is gone after
// one draw. A tree without a MeshRenderer of its own does nothing. Main thread only.

#include "Runtime/Scene/GameObjects/Component.h"

class Tree : public Component
{
    REGISTER_DERIVED_CLASS(Tree, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Tree(MemoryLabel label, ObjectCreationMode mode);

    // Registers the "OnWillRenderObject" handler.
    static void InitializeClass();

    // The culling sends the message only to game objects that ask for it.
    uint32_t GetTransformChangeInterest() override;

    void OnWillRenderObject();

protected:
    ~Tree() override;
};
