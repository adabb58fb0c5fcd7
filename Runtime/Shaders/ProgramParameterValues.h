#pragma once
// A draw's value buffer for a program's parameter layout, filled from a
// property sheet through the lookups with fallback (built-in values, the
// sheet, the global properties, the default), and the device's view of it:
//
//   SheetProgramValues values(material.GetProperties());
//   SetShaders(device, variants, &values);
//
// Main thread only.

#include "Runtime/GraphicsDevice/GpuProgramValues.h"

#include <cstdint>
#include <vector>

class PropertySheet;

// Writes the layout's GetValuesSize bytes at output, in layout order (the own
// value parameters, each constant buffer's, one TexEnvData per texture, one
// word per buffer); returns the end of what it wrote.
uint8_t* PrepareProgramValues(ProgramParameterLayout& layout, const PropertySheet* sheet, uint8_t* output);
// Appends each value PrepareProgramValues takes from elsewhere than the sheet,
// with its offset in the buffer, for a recording to look up again.
void ListProgramLookedValues(ProgramParameterLayout& layout, const PropertySheet* sheet,
                             std::vector<ProgramLookedValue>& out);

// The values of a draw with this sheet (null: only globals, built-ins and defaults).
class SheetProgramValues final : public GpuProgramValues
{
public:
    explicit SheetProgramValues(const PropertySheet* sheet) : m_Sheet(sheet) {}

    void PrepareValues(ProgramParameterLayout& layout, uint8_t* buffer) const override
    {
        PrepareProgramValues(layout, m_Sheet, buffer);
    }
    bool ListLookedValues(ProgramParameterLayout& layout, std::vector<ProgramLookedValue>& out) const override
    {
        ListProgramLookedValues(layout, m_Sheet, out);
        return true;
    }

private:
    const PropertySheet* m_Sheet;
};
