#pragma once
// Shader tags ("Queue" = "Transparent", "LightMode" = "ForwardBase") as small
// integers. Names and values share one process-wide table that ignores ASCII
// letter case and keeps the text as first seen; a new text takes the number
// of texts before it. Main thread only.

typedef int ShaderTagID;

// The text's ID, interning it when new; -1 for null.
ShaderTagID GetShaderTagID(const char* text);
// The text of an ID; "<unknown tag>" when none has it.
const char* GetShaderTagName(ShaderTagID id);
// Empties the table (shader-system shutdown); IDs count from 0 again.
void ClearShaderTags();
