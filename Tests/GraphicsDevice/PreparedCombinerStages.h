#pragma once
// Stage values a test prepared itself, handed to SetTextureCombiners as the
// material system's source would fill them.

#include "Runtime/GraphicsDevice/CombinerStageValues.h"

struct PreparedCombinerStages final : CombinerStageSource
{
    CombinerStageValues values;
    void PrepareStageValues(CombinerStageValues& out) const override { out = values; }
};
