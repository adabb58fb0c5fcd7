#pragma once
// Flare: the lens-flare asset a light names. Its data and drawing come with
// lens flares; lights only keep the reference and hand it to the flare registry.

#include "Runtime/ObjectModel/Names/NamedObject.h"

class Flare : public NamedObject
{
    REGISTER_DERIVED_CLASS(Flare, NamedObject)
public:
    Flare(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

protected:
    ~Flare() override = default;
};
