#pragma once
// What a device needs of the shader library, which sits above it, to run a
// pass: the parameter layouts programs discover their uniforms into, the
// compile messages of a program's creation, and the values of a draw read
// from a property sheet into a program's value buffer (a fixed-function
// texture stage's binding and colour come through GfxPropertyServices). The
// shader system installs it when it starts; the device reads the layouts'
// plain records (ProgramParameterLayout.h) itself.
//
// Without it a program still compiles, binds and draws, but discovers no
// parameters (logged once) and its compile errors go to the log only.

#include "Runtime/CoreServices/Modules/Service.h"

#include <cstdint>
#include <vector>

class GpuProgramCreateResult;
class ProgramParameterLayout;
class PropertySheet;
class VertexChannelBinding;

// A value of a prepared buffer that the draw's own sheet did not give (a
// global property, a built-in or a default): a recorded pass looks it up
// again at each replay. kind: a GfxPatchKind, -1 when no patch can carry it.
struct ProgramLookedValue
{
    int nameID;
    int kind;
    uint32_t offset;  // in the value buffer
};

class ShaderParameterServices : public Service<ShaderParameterServices>
{
public:
    static constexpr const char* kServiceName = "The shader parameter layouts";
    static constexpr const char* kMissingText =
        "Shaders are not built into this program: shader programs get no parameters";
    virtual ~ShaderParameterServices();

    // The parts of a creation result, each made on first need.
    virtual ProgramParameterLayout* CreateParameters(GpuProgramCreateResult&)
    {
        ReportMissing("CreateParameters");
        return nullptr;
    }
    virtual VertexChannelBinding* CreateChannelBinding(GpuProgramCreateResult&)
    {
        ReportMissing("CreateChannelBinding");
        return nullptr;
    }
    // A compile or link message with the program line it names (0 none).
    virtual void AddCompileError(GpuProgramCreateResult& result, const char* message, int line);
    // The program builds a separate program, and so a separate layout, per fog mode.
    virtual void SetNeedsFogLayouts(GpuProgramCreateResult&) { ReportMissing("SetNeedsFogLayouts"); }

    // dataType: 0 float, 1 integer, 2 boolean.
    virtual void AddVectorParam(ProgramParameterLayout&, int location, int dataType, int columns, const char* name)
    {
        (void)location, (void)dataType, (void)columns, (void)name;
        ReportMissing("AddVectorParam");
    }
    virtual void AddMatrixParam(ProgramParameterLayout&, int location, const char* name)
    {
        (void)location, (void)name;
        ReportMissing("AddMatrixParam");
    }
    virtual void AddTextureParam(ProgramParameterLayout&, int unit, int samplerLocation, const char* name,
                                 int dimension)
    {
        (void)unit, (void)samplerLocation, (void)name, (void)dimension;
        ReportMissing("AddTextureParam");
    }

    // Fills the draw's value buffer (the layout's GetValuesSize bytes) from the sheet.
    virtual void PrepareValues(ProgramParameterLayout&, const PropertySheet*, uint8_t* buffer)
    {
        (void)buffer;
        ReportMissing("PrepareValues");
    }
    // The values PrepareValues took from elsewhere than the sheet, appended
    // to out; false when they cannot be told.
    virtual bool ListLookedValues(ProgramParameterLayout&, const PropertySheet*, std::vector<ProgramLookedValue>& out)
    {
        (void)out;
        ReportMissing("ListLookedValues");
        return false;
    }
    // Whether the device can sample the texture a stage's property binds.
    virtual bool IsTextureStageSupported(const PropertySheet*, int textureName)
    {
        (void)textureName;
        return true;
    }

    // Where a property of a per-renderer block goes; false when the layout does not read it.
    // Values: outIndex the location or register, outRows and outColumns the shape.
    virtual bool FindValueParam(const ProgramParameterLayout&, int nameIndex, int& outIndex, int& outRows,
                                int& outColumns, bool& outInteger)
    {
        (void)nameIndex, (void)outIndex, (void)outRows, (void)outColumns, (void)outInteger;
        return false;
    }
    // Textures: the unit and the sampler's uniform location (-1 for none).
    virtual bool FindTextureParam(const ProgramParameterLayout&, int nameIndex, int dimension, int& outUnit,
                                  int& outSamplerLocation)
    {
        (void)nameIndex, (void)dimension, (void)outUnit, (void)outSamplerLocation;
        return false;
    }
};
