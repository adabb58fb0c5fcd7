/*
 * Turns a JSON description of light probes into a LightProbes object stored in a DataBuilder file.
 * The lists are read as rows of doubles, checked against each other and copied into engine arrays;
 * BuildLightProbeCells then completes the cells, and a temporary engine object carries the result
 * to the builder. The first failed check ends the work, and nothing reaches the builder until all
 * of them have passed. The describeLightProbes hook leads here once the install function has run.
 */
#include "Tools/DataBuilder/Lighting/LightProbesDescription.h"

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Rendering/Lighting/LightProbes.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <cmath>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Always returns false, so a bool parser can return it directly and a pointer function can follow
// it with a comma and nullptr. A null error drops the message.
bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = "lightProbes: " + message;
    return false;
}

// A list of lists of count finite numbers.
bool GetRows(const json& description, const char* key, size_t count, std::vector<std::vector<double>>& rows,
             std::string* error)
{
    const std::string what = std::string("\"") + key + "\" is a list of lists of " + std::to_string(count) + " numbers";
    // A missing key succeeds with rows left empty, and the caller's count checks decide whether
    // that will do. The test must come before the lookup: operator[] on a const json needs a key
    // that exists.
    if (!description.contains(key))
        return true;
    const json& value = description[key];
    if (!value.is_array())
        return Fail(error, what);
    for (const json& row : value)
    {
        if (!row.is_array() || row.size() != count)
            return Fail(error, what);
        std::vector<double> numbers;
        for (const json& number : row)
        {
            if (!number.is_number() || !std::isfinite(number.get<double>()))
                return Fail(error, what);
            numbers.push_back(number.get<double>());
        }
        rows.push_back(numbers);
    }
    return true;
}

Vector3f ToVector(const std::vector<double>& row)
{
    return Vector3f(float(row[0]), float(row[1]), float(row[2]));
}
} // namespace

BuilderObject* AddDescribedLightProbes(DataBuilder& builder, const std::string& file, const std::string& name,
                                       const json& probes, std::string* error)
{
    if (!probes.is_object())
        return Fail(error, "light probes are described by a JSON object"), nullptr;
    const std::string unknown = UnknownKeyMessage(probes, {"positions", "coefficients", "cells", "hullRays"}, "light probes");
    if (!unknown.empty())
        return Fail(error, unknown), nullptr;
    std::vector<std::vector<double>> positions, coefficients, cells, rays;
    if (!GetRows(probes, "positions", 3, positions, error) ||
        !GetRows(probes, "coefficients", kSHFloatCount, coefficients, error) || !GetRows(probes, "cells", 4, cells, error) ||
        !GetRows(probes, "hullRays", 3, rays, error))
        return nullptr;
    if (coefficients.size() != positions.size())
        return Fail(error, "\"coefficients\" holds one list of 27 numbers per position"), nullptr;
    // Ray i belongs to probe i, so 3 positions go with 0 or 3 rays, not with 2.
    if (!rays.empty() && rays.size() != positions.size())
        return Fail(error, "\"hullRays\" holds one ray per position"), nullptr;

    dynamic_array<Vector3f> positionArray, rayArray;
    dynamic_array<LightProbeCoefficients> coefficientArray;
    dynamic_array<Tetrahedron> cellArray;
    for (size_t i = 0; i < positions.size(); ++i)
    {
        positionArray.push_back(ToVector(positions[i]));
        if (!rays.empty())
            rayArray.push_back(ToVector(rays[i]));
        LightProbeCoefficients set;
        for (int k = 0; k < kSHFloatCount; ++k)
            set.sh[k] = float(coefficients[i][size_t(k)]);
        coefficientArray.push_back(set);
    }
    for (const std::vector<double>& corners : cells)
    {
        Tetrahedron cell;
        for (int i = 0; i < 4; ++i)
        {
            // The numbers are doubles here: 2.0 passes as index 2, while 1.5 is refused rather
            // than cut to 1.
            if (corners[size_t(i)] != std::floor(corners[size_t(i)]))
                return Fail(error, "\"cells\" hold whole probe indices"), nullptr;
            cell.indices[i] = int(corners[size_t(i)]);
        }
        // Of the fourth corner only the lower limit is tested here: -1 and -2 pass, -3 fails.
        // Whether corners name existing probes is left to BuildLightProbeCells.
        if (cell.indices[3] < -2)
            return Fail(error, "a hull cell's fourth corner is -1 or -2"), nullptr;
        cellArray.push_back(cell);
    }
    if (!BuildLightProbeCells(positionArray, rayArray, cellArray))
        return Fail(error, "every corner of \"cells\" is a probe (a hull cell's with a ray), and no inner cell is flat"),
               nullptr;

    LightProbes* made =
        static_cast<LightProbes*>(Object::CreateByClassID(ClassID(LightProbes), 0, kMemBaseObject, kCreateObjectDefault));
    if (!made)
        return Fail(error, "the engine has no LightProbes class"), nullptr;
    // Reset runs before the name and data are set, so the defaults it gives cannot replace them.
    made->Reset();
    made->SetName(name.c_str());
    made->SetData(positionArray, coefficientArray, cellArray, rayArray);
    BuilderObject* object = builder.AddLiveObject(file, name, *made);
    // The engine object is only a carrier and is destroyed whether or not the builder took it; the
    // caller gets the builder's own record.
    DestroyOneObject(made);
    if (object == nullptr)
        return Fail(error, builder.GetErrorText()), nullptr;
    return object;
}

void InstallLightProbesDescriptions()
{
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeLightProbes = AddDescribedLightProbes;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
