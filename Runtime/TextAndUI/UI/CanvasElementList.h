#pragma once
// What a canvas draws, in hierarchy order: one draw element per canvas
// renderer, per mask end and per nested canvas. Canvas renderers own their
// elements through links (a renderer has two: its main element and, for a
// mask, the element that ends the mask after the mask's children):
//
//   AppendElement(renderer->GetMainLink(), canvas->GetElementList());
//   link.drawIndex    // the renderer's relativeDepth
//   link.renderOrder  // its absoluteDepth: the place among all elements of its sorting root
//
// The list is rebuilt from the hierarchy (Canvas::RebuildElementList) while
// the canvas is hierarchy dirty; in between renderers change their elements in
// place and a removed renderer leaves a null slot.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/TextAndUI/UI/CanvasBatching.h"

class Canvas;
struct CanvasElementList;

struct CanvasElementLink
{
    CanvasElementList* list = nullptr;  // null while unlinked
    int drawIndex = -1;
    int slot = -1;
    int renderOrder = -1;

    bool IsLinked() const { return list != nullptr; }
};

struct CanvasElementList
{
    explicit CanvasElementList(Canvas* owner);
    Canvas* owner;
    dynamic_array<CanvasElementLink*> slots;
    dynamic_array<CanvasDrawElement> elements;
};

// The link gets the next element (a new one, with its defaults); the canvas must rebuild.
void AppendElement(CanvasElementLink& link, CanvasElementList& list);
// Leaves a null slot; the canvas must rebuild in any case.
void RemoveElement(CanvasElementLink& link, CanvasElementList& list);
// Unlinks every link of this list and empties it (ClearElements keeps the storage).
void ClearElements(CanvasElementList& list);
void FreeElements(CanvasElementList& list);
