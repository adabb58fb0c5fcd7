#pragma once
// Fixed-function values of a pass evaluated for the device when the pass is
// applied (material colours, fog), the texture-units check, and the decoding
// of the packed texture-combiner word some devices emulate stages with.

#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"

#include <cstddef>
#include <cstdint>

class PropertySheet;
struct TexEnvData;
struct TextureStage;

// A value for a recording device: evaluated against the sheet, with its
// property's name when the value did not come from the sheet itself (a
// built-in, a global or a default), so that each replay looks it up again.
GfxRecordedFloat RecordedValue(const FixedFunctionValue& value, const PropertySheet* sheet);
// The same for four components: a whole-vector property gives its one name,
// otherwise each component names its own.
GfxRecordedVector RecordedParam(const FixedFunctionParam& param, const PropertySheet* sheet);

// Evaluates the five values and hands them to the device's fixed-function
// material (a recording device takes them as RecordedValue gives them).
void SetFixedFunctionMaterial(const FixedFunctionParam& ambient, const FixedFunctionParam& diffuse,
                              const FixedFunctionParam& specular, const FixedFunctionParam& emission,
                              const FixedFunctionValue& shininess, const PropertySheet* sheet);
// Enables the device's fog with the evaluated values.
void SetFixedFunctionFog(int fogMode, const FixedFunctionValue& start, const FixedFunctionValue& end,
                         const FixedFunctionValue& density, const FixedFunctionParam& color,
                         const PropertySheet* sheet);

// False only for 3D textures on a device without them.
bool IsTexEnvDimensionSupported(int dimension);

// The bindings and constant colours of a pass's texture stages for a draw with
// the sheet, as SetTextureCombiners takes them.
void PrepareCombinerStageValues(const TextureStage* stages, size_t count, const PropertySheet* sheet,
                                CombinerStageValues& out);

// The stage values of a draw of a pass with the sheet, filled when the device asks.
class PassCombinerValues final : public CombinerStageSource
{
public:
    PassCombinerValues(const TextureStage* stages, size_t count, const PropertySheet* sheet)
        : m_Stages(stages), m_Count(count), m_Sheet(sheet)
    {
    }
    void PrepareStageValues(CombinerStageValues& out) const override
    {
        PrepareCombinerStageValues(m_Stages, m_Count, m_Sheet, out);
    }

private:
    const TextureStage* m_Stages;
    size_t m_Count;
    const PropertySheet* m_Sheet;
};
// The dimension of the texture the sheet binds to the property; -1 none.
int TextureStageDimension(const PropertySheet* sheet, int textureName);

struct CombinerWord
{
    int operation = 0;
    int sources[3] = {};
    int modifiers[3] = {};
    int scale = 0;
};
// Splits a stage's combiner word; the three-argument form's operation 10
// becomes 5 when the device cannot do it (allowThreeArgumentLerp false).
CombinerWord DecodeCombinerWord(uint32_t word, bool allowThreeArgumentLerp);
