/*
 * Registers RectTransform as a class; the constructor only forwards to Transform and nothing is
 * added.
 */
#include "Runtime/TextAndUI/Layout/RectTransform.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(RectTransform)

RectTransform::RectTransform(MemoryLabel label, ObjectCreationMode mode) : Transform(label, mode)
{
}

RectTransform::~RectTransform() = default;
