#pragma once
// The stored records of a procedural material's inputs: the value (four
// floats and an image), the enumeration items, and the input itself with its
// engine type, range, flags and the outputs it alters.

#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/Textures/Texture2D.h"

#include <cfloat>
#include <set>
#include <string>
#include <vector>

struct SubstanceValue
{
    float scalar[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    PPtr<Texture2D> texture;

    static const char* GetTypeString() { return "SubstanceValue"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(scalar[0], "scalar[0]");
        transfer.Transfer(scalar[1], "scalar[1]");
        transfer.Transfer(scalar[2], "scalar[2]");
        transfer.Transfer(scalar[3], "scalar[3]");
        transfer.Transfer(texture, "texture");
    }
};

struct SubstanceEnumItem
{
    int value = 0;
    std::string text;

    static const char* GetTypeString() { return "SubstanceEnumItem"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value");
        transfer.Transfer(text, "text");
        transfer.Align();
    }
};

// Input flags.
enum SubstanceInputFlags : unsigned
{
    kSubstanceInputNeverHint = 0x1,
    kSubstanceInputChanged = 0x2,
    kSubstanceInputCached = 0x4,
    kSubstanceInputPushNext = 0x8,
    kSubstanceInputClamp = 0x10,
};

// Property kinds scripts see; the others are numeric.
enum SubstanceInputKind
{
    kSubstanceInputKindEnum = 7,
    kSubstanceInputKindTexture = 8,
};

struct SubstanceInput
{
    std::string name;
    std::string label;
    std::string group;
    int type = 1;
    SubstanceValue value;
    int internalType = 0;
    unsigned internalIndex = 0;
    unsigned internalIdentifier = 0;
    // Run time: the UID inside the current linked data.
    unsigned linkedIdentifier = 0;
    std::vector<std::string> componentLabels;
    float minimum = -FLT_MAX;
    float maximum = FLT_MAX;
    float step = 0.0f;
    unsigned flags = kSubstanceInputPushNext;
    std::set<unsigned> alteredTexturesUID;
    std::vector<SubstanceEnumItem> enumValues;

    static const char* GetTypeString() { return "SubstanceInput"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Align();
        transfer.Transfer(label, "label");
        transfer.Align();
        transfer.Transfer(group, "group");
        transfer.Align();
        transfer.Transfer(type, "type");
        transfer.Transfer(value, "value");
        transfer.Transfer(internalType, "internalType");
        transfer.Transfer(internalIndex, "internalIndex");
        transfer.Transfer(internalIdentifier, "internalIdentifier");
        transfer.Transfer(componentLabels, "componentLabels");
        transfer.Transfer(minimum, "minimum");
        transfer.Transfer(maximum, "maximum");
        transfer.Transfer(step, "step");
        transfer.Transfer(flags, "flags");
        transfer.Transfer(alteredTexturesUID, "alteredTexturesUID");
        transfer.Transfer(enumValues, "enumValues");
        // What is read is pushed again at the next computation and no longer kept warm.
        if (transfer.IsReading())
            flags = (flags & ~unsigned(kSubstanceInputCached)) | kSubstanceInputPushNext;
    }
};

// Components of an engine value type: 1 to 4, 0 for images and unknown types.
int SubstanceComponentCount(int internalType);
bool IsSubstanceIntegerType(int internalType);
// Truncation toward zero without the undefined conversion of values no int
// holds: NaN gives 0, values past the ends the nearest end.
int SubstanceTruncatedInt(float value);
