/*
 * Turns JSON descriptions of animator controllers into the constant data the player reads, and
 * override controllers into plain object fields. A description is walked top down: parameters
 * first, then layers with their states, blend trees and transitions, with the records allocated
 * from the controller's own arena and linked together. Clips are gathered in one list whose order
 * gives the leaves their slots, so that list and the constant belong together. The finished
 * constant is validated before the controller receives it. The hooks then add the controller to
 * the data builder and write the clip list as a separate field.
 */
#include "Tools/DataBuilder/Animator/ControllerDescription.h"

#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

using nlohmann::json;

namespace databuilder
{
namespace
{
bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

// Hash only: the text is not recorded. It serves IDs whose text is not stored here, such as clips,
// mask paths and transitions, and parameters that Text has already recorded.
uint32_t NameID(const std::string& text)
{
    return ComputeCRC32String(text.c_str());
}

// Counts what the constant takes, so "m_ControllerSize" reserves it in one block.
class MeasuringAllocator : public RuntimeAllocator
{
public:
    explicit MeasuringAllocator(RuntimeAllocator& target) : m_Target(target) {}
    void* Allocate(size_t size, size_t alignment) override
    {
        // Counts the worst-case padding, since the real padding depends on where the block lands:
        // 10 bytes aligned to 8 count as 17. Deallocate subtracts nothing, so the total can only
        // grow. alignment must be at least 1.
        m_Bytes += size + alignment - 1;
        return m_Target.Allocate(size, alignment);
    }
    void Deallocate(void* pointer) override { m_Target.Deallocate(pointer); }
    size_t GetBytes() const { return m_Bytes; }

private:
    RuntimeAllocator& m_Target;
    size_t m_Bytes = 0;
};

// Builds one controller constant from one description. The allocator, name table and clip list
// belong to the caller and must outlive the builder. They are filled along the way, so after a
// failure they can hold partial results. m_Parameters and the clip list are not reset by Build, so
// use a new builder for each controller.
class ControllerBuilder
{
public:
    ControllerBuilder(RuntimeAllocator& memory, AnimatorController::NameTable& names, std::vector<std::string>& clips,
                      std::string* error)
        : m_Memory(memory), m_Names(names), m_Clips(clips), m_Error(error)
    {
    }

    // Parameters have to be read before the layers, because blend trees and conditions look their
    // names up in m_Parameters. Layers are then built in listed order, and the two top-level
    // arrays are linked last, when their sizes are known.
    ControllerConstant* Build(const json& description)
    {
        if (!description.is_object())
            return Failed("controller: a controller is described by a JSON object");
        const std::string unknown = UnknownKeyMessage(description, {"parameters", "layers"}, "controller");
        if (!unknown.empty())
            return Failed("controller: " + unknown);
        ControllerConstant* constant = NewCoreRecord<ControllerConstant>(m_Memory);
        if (constant == nullptr || !Parameters(description.value("parameters", json::array()), *constant))
            return nullptr;
        // This copy must live until the layers are built: the pointers collected in synced refer
        // into it.
        const json layers = description.value("layers", json::array());
        if (!layers.is_array())
            return Failed("controller: \"layers\" is an array");
        // Synchronised layers play their source's machine in motion sets of their own.
        std::map<std::string, std::vector<const json*>> synced;
        // A machine is created with its full number of motion sets, but the layers synchronised to
        // it come later in the list. This pass gathers them by source name beforehand, in listed
        // order.
        for (const json& layer : layers)
            if (layer.is_object() && layer.contains("syncedLayer"))
            {
                const json& source = layer["syncedLayer"];
                if (!source.is_object() || !source.contains("source") || !source["source"].is_string())
                    return Failed("controller: \"syncedLayer\" is {\"source\", \"affectsTiming\", \"states\"}");
                synced[source["source"].get<std::string>()].push_back(&source);
            }
        std::vector<LayerConstant*> layerRecords;
        std::vector<StateMachineConstant*> machines;
        std::map<std::string, uint32_t> machineOfLayer;
        // Next free motion set for each source layer. It starts at 1 because set 0 holds the
        // source layer's own motions.
        std::map<std::string, uint32_t> nextMotionSet;
        for (size_t i = 0; i < layers.size(); ++i)
        {
            LayerConstant* layer = NewCoreRecord<LayerConstant>(m_Memory);
            if (layer == nullptr || !LayerFields(layers[i], i, *layer))
                return nullptr;
            const std::string name = layers[i]["name"].get<std::string>();
            if (layers[i].contains("syncedLayer"))
            {
                const json& source = layers[i]["syncedLayer"];
                // Layers enter machineOfLayer after they are built, and only if they have a
                // machine of their own. A source must therefore come earlier in the list and
                // cannot itself be synchronised.
                const auto machine = machineOfLayer.find(source["source"].get<std::string>());
                if (machine == machineOfLayer.end())
                    return Failed("controller: layer '" + name + "': \"source\" names no earlier layer with states");
                layer->m_StateMachineIndex = machine->second;
                // Numbers are handed out in listed order, the same order in which synced was
                // filled, so set k + 1 matches entry k of the group. With Upper and then Lower
                // synchronised to Base, Base's machine has three sets: Base plays 0, Upper 1 and
                // Lower 2.
                layer->m_StateMachineMotionSetIndex = nextMotionSet[machine->first]++;
                if (!Flag(source, "affectsTiming", false, layer->m_SyncedLayerAffectsTiming, "controller: layer " + name))
                    return nullptr;
                layerRecords.push_back(layer);
                continue;
            }
            const auto group = synced.find(name);
            StateMachineConstant* machine =
                Layer(layers[i], i, group != synced.end() ? group->second : std::vector<const json*>());
            if (machine == nullptr)
                return nullptr;
            // Taken before the push, so it is the machine's position in m_StateMachineArray.
            // Synchronised layers add no machine, so this can be lower than the layer's own index.
            layer->m_StateMachineIndex = static_cast<uint32_t>(machines.size());
            machineOfLayer[name] = layer->m_StateMachineIndex;
            nextMotionSet[name] = 1;
            layerRecords.push_back(layer);
            machines.push_back(machine);
        }
        if (!Link(constant->m_LayerArray, layerRecords) || !Link(constant->m_StateMachineArray, machines))
            return nullptr;
        return constant;
    }

private:
    ControllerConstant* Failed(const std::string& message)
    {
        Fail(m_Error, message);
        return nullptr;
    }

    // Stores pointers to the records without copying them, so the records must come from the same
    // allocator and stay where they are.
    template <class T>
    bool Link(RelocatableArray<OffsetPtr<T>>& array, const std::vector<T*>& records)
    {
        if (!array.Allocate(m_Memory, records.size()))
            return Fail(m_Error, "controller: out of memory");
        for (size_t i = 0; i < records.size(); ++i)
            array[i].Set(records[i]);
        return true;
    }

    template <class T>
    bool Fill(RelocatableArray<T>& array, const std::vector<T>& values)
    {
        if (!array.Allocate(m_Memory, values.size()))
            return Fail(m_Error, "controller: out of memory");
        std::copy(values.begin(), values.end(), array.begin());
        return true;
    }

    // Hashes like NameID and also records the text, so the controller can turn the ID back into a
    // name. Parameters, layers, states and tags go through here. If two texts share a hash, the
    // later one replaces the earlier.
    uint32_t Text(const std::string& text)
    {
        const uint32_t id = NameID(text);
        m_Names[id] = text.c_str();
        return id;
    }

    bool Number(const json& object, const char* key, float fallback, float& out, const std::string& what)
    {
        out = fallback;
        if (!object.contains(key))
            return true;
        const json& value = object[key];
        // The range is tested as a double, before narrowing: 1e39 is finite as a double but does
        // not fit a float, whose largest value is about 3.4e38. A null value is refused, unlike an
        // absent key.
        if (!value.is_number() || !std::isfinite(value.get<double>()) || std::fabs(value.get<double>()) > 3e38)
            return Fail(m_Error, what + ": \"" + key + "\" is a finite number");
        out = value.get<float>();
        return true;
    }

    bool Flag(const json& object, const char* key, bool fallback, bool& out, const std::string& what)
    {
        out = fallback;
        if (!object.contains(key))
            return true;
        if (!object[key].is_boolean())
            return Fail(m_Error, what + ": \"" + key + "\" is true or false");
        out = object[key].get<bool>();
        return true;
    }

    bool String(const json& object, const char* key, std::string& out, const std::string& what)
    {
        // Unlike Number and Flag, there is no fallback argument: an absent key leaves out as the
        // caller set it.
        if (!object.contains(key))
            return true;
        if (!object[key].is_string())
            return Fail(m_Error, what + ": \"" + key + "\" is a string");
        out = object[key].get<std::string>();
        return true;
    }

    // Works in two passes. The first checks the entries and collects their types, because the
    // value arrays are created from the whole type list at once; the second fills in IDs and
    // defaults, which need those arrays.
    bool Parameters(const json& parameters, ControllerConstant& constant)
    {
        if (!parameters.is_array())
            return Fail(m_Error, "controller: \"parameters\" is an array");
        static const std::map<std::string, uint32_t> kTypes = {
            {"float", kFloatType}, {"int", kIntType}, {"bool", kBoolType}, {"trigger", kTriggerType}};
        std::vector<uint32_t> types;
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const json& entry = parameters[i];
            const std::string what = "controller: parameter " + std::to_string(i);
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
                return Fail(m_Error, what + " is {\"name\", \"type\", \"default\"}");
            const std::string unknown = UnknownKeyMessage(entry, {"name", "type", "default"}, what);
            if (!unknown.empty())
                return Fail(m_Error, "controller: " + unknown);
            const auto type = kTypes.find(entry.value("type", std::string("float")));
            if (type == kTypes.end())
                return Fail(m_Error, what + ": \"type\" is \"float\", \"int\", \"bool\" or \"trigger\"");
            const std::string name = entry["name"].get<std::string>();
            m_Parameters[name] = type->second;
            types.push_back(type->second);
        }
        ValueArrayConstant* values =
            CreateValueArrayConstantFromTypes(types.data(), static_cast<uint32_t>(types.size()), m_Memory);
        ValueArray* defaults = values ? CreateValueArray(*values, m_Memory) : nullptr;
        if (defaults == nullptr)
            return Fail(m_Error, "controller: out of memory");
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const json& entry = parameters[i];
            // Entries keep the order of the description, but m_Index is a slot in the array of the
            // value's own type, so it must not be replaced by i.
            ValueConstant& value = values->m_ValueArray[i];
            value.m_ID = Text(entry["name"].get<std::string>());
            if (!entry.contains("default"))
                continue;
            const json& initial = entry["default"];
            const std::string what = "controller: parameter '" + entry["name"].get<std::string>() + "'";
            // A float accepts 1 as well as 1.0, while an int refuses 1.0 because JSON reads it as
            // a floating-point number. Bools and triggers accept true or false, not 0 or 1.
            if (value.m_Type == kFloatType && initial.is_number())
                defaults->m_FloatValues[value.m_Index] = initial.get<float>();
            else if (value.m_Type == kIntType && initial.is_number_integer())
                defaults->m_IntValues[value.m_Index] = initial.get<int32_t>();
            else if ((value.m_Type == kBoolType || value.m_Type == kTriggerType) && initial.is_boolean())
                defaults->m_BoolValues[value.m_Index] = initial.get<bool>();
            else
                return Fail(m_Error, what + ": \"default\" is a value of its type");
        }
        constant.m_Values.Set(values);
        constant.m_DefaultValues.Set(defaults);
        return true;
    }

    // Looks up a parameter named under key and returns its ID; type 0 accepts a parameter of
    // whichever type. kNoIndex is returned both for an absent key and for a bad name, so ok tells
    // them apart: absence leaves it true, and requiring the key is up to the caller.
    uint32_t Parameter(const json& object, const char* key, uint32_t type, const std::string& what, bool& ok)
    {
        ok = true;
        if (!object.contains(key))
            return kNoIndex;
        const auto found = object[key].is_string() ? m_Parameters.find(object[key].get<std::string>())
                                                   : m_Parameters.end();
        if (found == m_Parameters.end() || (type != 0 && found->second != type))
        {
            ok = Fail(m_Error, what + ": \"" + key + "\" names no " + (type == kFloatType ? "float " : "") +
                                   "parameter of the controller");
            return kNoIndex;
        }
        return NameID(found->first);
    }

    // A clip leaf: the clip takes the next slot of the controller's list.
    BlendTreeNodeConstant* Leaf(const json& entry, const std::string& what)
    {
        const json& clip = entry["clip"];
        // Callers have made sure that "clip" exists. The length test comes before the character
        // test, so an empty string is never indexed, and "@" alone is refused for lack of a name.
        if (!clip.is_string() || clip.get<std::string>().size() < 2 || clip.get<std::string>()[0] != '@')
            return Failed2(what + ": \"clip\" is \"@name\" of a clip object");
        BlendTreeNodeConstant* leaf = NewCoreRecord<BlendTreeNodeConstant>(m_Memory);
        float duration, cycleOffset;
        bool mirror;
        if (leaf == nullptr || !Number(entry, "timeScale", 1, duration, what) ||
            !Number(entry, "cycleOffset", 0, cycleOffset, what) || !Flag(entry, "mirror", false, mirror, what))
            return nullptr;
        // The '@' is dropped for the hash, so "@Walk" gets the ID of "Walk", while the clip list
        // keeps the full reference.
        leaf->m_ClipID = NameID(clip.get<std::string>().substr(1));
        // The slot is the list's size before the push below, so the two belong together. Both come
        // after the checks, so a refused leaf takes no slot. A clip used twice gets two slots.
        leaf->m_ClipIndex = static_cast<uint32_t>(m_Clips.size());
        leaf->m_Duration = duration;
        leaf->m_CycleOffset = cycleOffset;
        leaf->m_Mirror = mirror;
        m_Clips.push_back(clip.get<std::string>());
        return leaf;
    }

    BlendTreeNodeConstant* Failed2(const std::string& message)
    {
        Fail(m_Error, message);
        return nullptr;
    }

    // Appends the tree's nodes (a node before its children); returns the node's index, -1 on failure.
    int32_t TreeNode(const json& tree, std::vector<BlendTreeNodeConstant*>& nodes, const std::string& what)
    {
        if (!tree.is_object())
            return Fail(m_Error, what + " is a JSON object"), -1;
        const std::string unknown =
            UnknownKeyMessage(tree, {"type", "parameter", "parameterY", "children"}, what);
        if (!unknown.empty())
            return Fail(m_Error, "controller: " + unknown), -1;
        static const std::map<std::string, uint32_t> kKinds = {{"1d", kBlend1d},
                                                               {"simpleDirectional", kBlendSimpleDirectional2d},
                                                               {"freeformDirectional", kBlendFreeformDirectional2d},
                                                               {"freeformCartesian", kBlendFreeformCartesian2d}};
        const auto kind = kKinds.find(tree.value("type", std::string("1d")));
        if (kind == kKinds.end())
            return Fail(m_Error, what + ": \"type\" is \"1d\", \"simpleDirectional\", \"freeformDirectional\" or "
                                        "\"freeformCartesian\""),
                   -1;
        const bool plane = kind->second != kBlend1d;
        const json children = tree.value("children", json::array());
        if (!children.is_array() || children.empty())
            return Fail(m_Error, what + ": \"children\" is a non-empty array"), -1;
        BlendTreeNodeConstant* node = NewCoreRecord<BlendTreeNodeConstant>(m_Memory);
        if (node == nullptr)
            return -1;
        bool ok = true;
        node->m_BlendType = kind->second;
        node->m_BlendEventID = Parameter(tree, "parameter", kFloatType, what, ok);
        // Parameter sets ok to true on entry, so calling it again after a failure would erase that
        // failure. The ok test prevents this.
        if (ok && plane)
            node->m_BlendEventYID = Parameter(tree, "parameterY", kFloatType, what, ok);
        if (!ok)
            return -1;
        // The index is taken before the children are added. For children clip A, a nested tree of
        // B and C, and clip D, the nodes are root 0, A 1, nested 2, B 3, C 4, D 5: the root's
        // child indices are 1, 2, 5 and the nested tree's are 3, 4.
        const int32_t index = static_cast<int32_t>(nodes.size());
        nodes.push_back(node);
        std::vector<uint32_t> childIndices;
        std::vector<float> thresholds;
        std::vector<Vector2f> positions;
        for (size_t i = 0; i < children.size(); ++i)
        {
            const json& child = children[i];
            const std::string childWhat = what + ", child " + std::to_string(i);
            // Equal answers mean that both keys are present or neither is, and both cases are
            // refused.
            if (!child.is_object() || child.contains("clip") == child.contains("blendTree"))
                return Fail(m_Error, childWhat + " has a \"clip\" or a \"blendTree\""), -1;
            if (plane)
            {
                const json& at = child.value("position", json());
                if (!at.is_array() || at.size() != 2 || !at[0].is_number() || !at[1].is_number())
                    return Fail(m_Error, childWhat + ": \"position\" is [x, y]"), -1;
                positions.emplace_back(at[0].get<float>(), at[1].get<float>());
            }
            else
            {
                float threshold;
                if (!child.contains("threshold") || !Number(child, "threshold", 0, threshold, childWhat))
                    return Fail(m_Error, childWhat + ": \"threshold\" is a finite number"), -1;
                // Equal neighbours pass: 0, 0.5, 0.5 is accepted, while a following 0.3 is
                // refused. Number has already ruled out NaN, which would slip through this
                // comparison.
                if (!thresholds.empty() && threshold < thresholds.back())
                    return Fail(m_Error, childWhat + ": thresholds ascend"), -1;
                thresholds.push_back(threshold);
            }
            if (child.contains("blendTree"))
            {
                // The result is the nested tree's own node, not the last one added, since its
                // whole subtree has been appended by now.
                const int32_t nested = TreeNode(child["blendTree"], nodes, childWhat);
                if (nested < 0)
                    return -1;
                childIndices.push_back(static_cast<uint32_t>(nested));
                continue;
            }
            BlendTreeNodeConstant* leaf = Leaf(child, childWhat);
            if (leaf == nullptr)
                return -1;
            childIndices.push_back(static_cast<uint32_t>(nodes.size()));
            nodes.push_back(leaf);
        }
        // Written after the loop, when the number of children is settled. node is still valid
        // although nodes may have grown, because the vector holds pointers to records and not the
        // records themselves.
        if (!Fill(node->m_ChildIndices, childIndices))
            return -1;
        if (!plane)
        {
            node->m_Blend1dData.Set(NewCoreRecord<Blend1dDataConstant>(m_Memory));
            // Thresholds were collected in the same loop as the child indices, so entry i of both
            // arrays refers to the same child.
            return node->m_Blend1dData.IsNull() || !Fill(node->m_Blend1dData->m_ChildThresholdArray, thresholds)
                       ? -1
                       : index;
        }
        return Plane(*node, positions) ? index : -1;
    }

    // The 2D data the blending reads: magnitudes, and for every pair of
    // children their pair vector and inverse mean magnitude (polar for the
    // directional kind, cartesian otherwise), every child a neighbour of every other.
    bool Plane(BlendTreeNodeConstant& node, const std::vector<Vector2f>& positions)
    {
        Blend2dDataConstant* data = NewCoreRecord<Blend2dDataConstant>(m_Memory);
        if (data == nullptr)
            return false;
        node.m_Blend2dData.Set(data);
        const size_t n = positions.size();
        Blend2dPairData pairs;
        // Only "freeformDirectional" uses the polar form; the other two plane kinds get cartesian
        // pairs. Pair arrays have n * n entries, so three children give nine, including the
        // diagonal.
        if (!ComputeBlend2dPairData(positions, node.m_BlendType == kBlendFreeformDirectional2d, pairs))
            return Fail(m_Error, "controller: two children of a 2D blend tree share a position");
        if (!Fill(data->m_ChildPositionArray, positions) || !Fill(data->m_ChildMagnitudeArray, pairs.magnitudes) ||
            !Fill(data->m_ChildPairVectorArray, pairs.pairVectors) ||
            !Fill(data->m_ChildPairAvgMagInvArray, pairs.pairAvgMagInv) ||
            !data->m_ChildNeighborListArray.Allocate(m_Memory, n))
            return false;
        for (size_t i = 0; i < n; ++i)
        {
            // Three children get the lists {1, 2}, {0, 2} and {0, 1}; a single child gets an empty
            // one.
            std::vector<uint32_t> others;
            for (size_t j = 0; j < n; ++j)
                if (j != i)
                    others.push_back(static_cast<uint32_t>(j));
            if (!Fill(data->m_ChildNeighborListArray[i].m_NeighborArray, others))
                return false;
        }
        return true;
    }

    // A motion's tree (a "clip" or a "blendTree"); its leaves take the next slots of the clip list.
    BlendTreeConstant* Motion(const json& entry, const std::string& what)
    {
        if (!entry.is_object() || entry.contains("clip") == entry.contains("blendTree"))
            return Fail(m_Error, what + " plays a \"clip\" or a \"blendTree\""), nullptr;
        // A single clip also becomes a tree, with its leaf as the only node. States and
        // synchronised layers both come through here, so their motions have the same form.
        std::vector<BlendTreeNodeConstant*> nodes;
        if (entry.contains("clip"))
        {
            BlendTreeNodeConstant* leaf = Leaf(entry, what);
            if (leaf == nullptr)
                return nullptr;
            nodes.push_back(leaf);
        }
        else if (TreeNode(entry["blendTree"], nodes, what + ", blend tree") < 0)
            return nullptr;
        BlendTreeConstant* tree = NewCoreRecord<BlendTreeConstant>(m_Memory);
        if (tree == nullptr || !Link(tree->m_NodeArray, nodes))
            return nullptr;
        return tree;
    }

    // syncedMotions: per further motion set, what the synchronised layer plays in this state (null: nothing).
    StateConstant* State(const json& entry, const std::string& layer, const std::vector<const json*>& syncedMotions,
                         const std::string& what)
    {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
            return Fail(m_Error, what + " is {\"name\", \"clip\" or \"blendTree\", ...}"), nullptr;
        const std::string unknown = UnknownKeyMessage(
            entry, {"name", "clip", "blendTree", "speed", "cycleOffset", "mirror", "loop", "tag", "ikOnFeet"}, what);
        if (!unknown.empty())
            return Fail(m_Error, "controller: " + unknown), nullptr;
        const std::string name = entry["name"].get<std::string>();
        std::vector<BlendTreeConstant*> trees;
        std::vector<uint32_t> firstSlots;
        // Where each motion set's leaves begin in the clip list; it has to be read before Motion
        // appends to that list. With 4 clips listed so far, 2 in the state's own motion and 1 in a
        // synchronised layer's, the entries are 4 and 6.
        firstSlots.push_back(static_cast<uint32_t>(m_Clips.size()));
        trees.push_back(Motion(entry, what));
        if (trees.back() == nullptr)
            return nullptr;
        for (size_t k = 0; k < syncedMotions.size(); ++k)
        {
            firstSlots.push_back(static_cast<uint32_t>(m_Clips.size()));
            trees.push_back(nullptr);
            // The null tree stays in place so that position k + 1 still means motion set k + 1.
            // Its first slot equals the next set's, as it takes no clips.
            if (syncedMotions[k] == nullptr)
                continue;
            trees.back() = Motion(*syncedMotions[k], what + ", motion set " + std::to_string(k + 1));
            if (trees.back() == nullptr)
                return nullptr;
        }
        float speed, cycleOffset;
        bool mirror, loop, ikOnFeet;
        std::string tag;
        if (!Number(entry, "speed", 1, speed, what) || !Number(entry, "cycleOffset", 0, cycleOffset, what) ||
            !Flag(entry, "mirror", false, mirror, what) || !Flag(entry, "loop", false, loop, what) ||
            !Flag(entry, "ikOnFeet", true, ikOnFeet, what) || !String(entry, "tag", tag, what))
            return nullptr;
        // The null and 0 stand for the transitions, which Layer links in afterwards. A state is
        // recorded under its short name and under its full name, such as "Base.Idle" for Idle in
        // layer Base; without a tag the ID is 0 and no text is recorded.
        StateConstant* state = CreateStateConstant(
            nullptr, 0, speed, ikOnFeet, mirror, cycleOffset, trees.data(), static_cast<uint32_t>(trees.size()),
            Text(name), Text(layer + "." + name), tag.empty() ? 0 : Text(tag), loop, m_Memory);
        if (state == nullptr)
            return Fail(m_Error, "controller: out of memory"), nullptr;
        // firstSlots and trees were pushed in step, so index j is the same motion set in both.
        for (size_t j = 0; j < trees.size(); ++j)
            state->m_LeafInfoArray[j].m_IndexOffset = firstSlots[j];
        return state;
    }

    // Serves state transitions and any-state transitions alike. states maps names to indices
    // within one layer, so a transition cannot lead into another layer. Checking "from" is left to
    // Layer, which treats the two kinds differently.
    TransitionConstant* Transition(const json& entry, const std::map<std::string, uint32_t>& states,
                                   const std::string& what)
    {
        if (!entry.is_object())
            return Fail(m_Error, what + " is a JSON object"), nullptr;
        const std::string unknown = UnknownKeyMessage(
            entry, {"from", "to", "duration", "offset", "atomic", "canTransitionToSelf", "conditions"}, what);
        if (!unknown.empty())
            return Fail(m_Error, "controller: " + unknown), nullptr;
        const auto to = entry.contains("to") && entry["to"].is_string() ? states.find(entry["to"].get<std::string>())
                                                                         : states.end();
        if (to == states.end())
            return Fail(m_Error, what + ": \"to\" names no state of the layer"), nullptr;
        TransitionConstant* transition = NewCoreRecord<TransitionConstant>(m_Memory);
        if (transition == nullptr)
            return nullptr;
        transition->m_DestinationState = to->second;
        // Built from both state names, such as "Idle -> Walk", or "Any State -> Walk" when "from"
        // is absent. Two transitions between the same pair of states get the same ID.
        transition->m_ID = NameID(entry.value("from", std::string("Any State")) + " -> " + to->first);
        if (!Number(entry, "duration", 0, transition->m_TransitionDuration, what) ||
            !Number(entry, "offset", 0, transition->m_TransitionOffset, what) ||
            !Flag(entry, "atomic", true, transition->m_Atomic, what) ||
            !Flag(entry, "canTransitionToSelf", false, transition->m_CanTransitionToSelf, what))
            return nullptr;
        static const std::map<std::string, uint32_t> kModes = {
            {"if", kConditionIf},         {"ifNot", kConditionIfNot},   {"greater", kConditionGreater},
            {"less", kConditionLess},     {"exitTime", kConditionExitTime}, {"equals", kConditionEquals},
            {"notEqual", kConditionNotEqual}};
        const json conditions = entry.value("conditions", json::array());
        if (!conditions.is_array())
            return Fail(m_Error, what + ": \"conditions\" is an array"), nullptr;
        std::vector<ConditionConstant*> records;
        for (size_t i = 0; i < conditions.size(); ++i)
        {
            const json& condition = conditions[i];
            const std::string conditionWhat = what + ", condition " + std::to_string(i);
            const auto mode = condition.is_object() && condition.contains("mode") && condition["mode"].is_string()
                                  ? kModes.find(condition["mode"].get<std::string>())
                                  : kModes.end();
            if (mode == kModes.end())
                return Fail(m_Error, conditionWhat + ": \"mode\" is \"if\", \"ifNot\", \"greater\", \"less\", "
                                                     "\"exitTime\", \"equals\" or \"notEqual\""),
                       nullptr;
            ConditionConstant* record = NewCoreRecord<ConditionConstant>(m_Memory);
            if (record == nullptr)
                return nullptr;
            record->m_ConditionMode = mode->second;
            bool ok = true;
            // An exit-time condition depends on the state's time and not on a parameter, so a
            // "parameter" given there is not read. In the other modes it is required, because
            // Parameter alone would let an absent key pass.
            if (mode->second != kConditionExitTime)
            {
                if (!condition.contains("parameter"))
                    return Fail(m_Error, conditionWhat + ": \"parameter\" is missing"), nullptr;
                record->m_EventID = Parameter(condition, "parameter", 0, conditionWhat, ok);
            }
            // ok is tested first so that the message from Parameter is not overwritten. Both
            // numbers are read whatever the mode, and are 0 when absent.
            if (!ok || !Number(condition, "threshold", 0, record->m_EventThreshold, conditionWhat) ||
                !Number(condition, "exitTime", 0, record->m_ExitTime, conditionWhat))
                return nullptr;
            records.push_back(record);
        }
        if (!Link(transition->m_ConditionConstantArray, records))
            return nullptr;
        return transition;
    }

    bool LayerFields(const json& entry, size_t index, LayerConstant& layer)
    {
        const std::string what = "controller: layer " + std::to_string(index);
        // Build and Layer read the name without checking it again, so this test has to run before
        // them.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
            return Fail(m_Error, what + " is {\"name\", \"states\", ...}");
        const std::string unknown =
            UnknownKeyMessage(entry,
                              {"name", "weight", "blending", "ikPass", "skeletonMask", "bodyMask", "states",
                               "defaultState", "transitions", "anyStateTransitions", "syncedLayer"},
                              what);
        if (!unknown.empty())
            return Fail(m_Error, "controller: " + unknown);
        // The layer's name ID: scripts ask the controller for its text.
        layer.m_Binding = Text(entry["name"].get<std::string>());
        const std::string blending = entry.value("blending", std::string("override"));
        if (blending != "override" && blending != "additive")
            return Fail(m_Error, what + ": \"blending\" is \"override\" or \"additive\"");
        layer.m_LayerBlendingMode = blending == "additive" ? 1 : 0;
        // The first layer plays at full weight by default; later ones start at 0 and have no
        // default influence unless a weight is given.
        if (!Number(entry, "weight", index == 0 ? 1.0f : 0.0f, layer.m_DefaultWeight, what) ||
            !Flag(entry, "ikPass", true, layer.m_IKPass, what))
            return false;
        // The whole body by default; a skeleton mask of paths and weights when given.
        layer.m_BodyMask.word0 = 0xFFFFFFFFu;
        // The mask has bits 0 to 58, so kBitCount is 59 and word1 holds the upper 27: (1u << 27) -
        // 1 is 0x07FFFFFF. The expression needs a count between 33 and 63.
        layer.m_BodyMask.word1 = (1u << (HumanPoseMask::kBitCount - 32)) - 1;
        if (entry.contains("bodyMask"))
        {
            const json& bits = entry["bodyMask"];
            layer.m_BodyMask = HumanPoseMask();
            // A value that is not an array loops over nothing and is refused after the loop. An
            // empty list is accepted and adds no bits to the new mask.
            for (const json& bit : bits.is_array() ? bits : json::array())
            {
                // This index is the mask bit and hides the layer's index of the same name. Bit 40,
                // for example, sets bit 8 of word1.
                int64_t index = 0;
                if (!GetJsonInteger(bit, 0, HumanPoseMask::kBitCount - 1, index))
                    return Fail(m_Error, what + ": \"bodyMask\" is the list of the mask's bits (0 to 58)");
                (index < 32 ? layer.m_BodyMask.word0 : layer.m_BodyMask.word1) |= 1u << (index % 32);
            }
            if (!bits.is_array())
                return Fail(m_Error, what + ": \"bodyMask\" is the list of the mask's bits (0 to 58)");
        }
        // The mask record is created even when no "skeletonMask" is given, so m_SkeletonMask is
        // set on each layer that passes.
        layer.m_SkeletonMask.Set(NewCoreRecord<SkeletonMask>(m_Memory));
        if (layer.m_SkeletonMask.IsNull())
            return false;
        if (entry.contains("skeletonMask"))
        {
            const json& mask = entry["skeletonMask"];
            std::vector<SkeletonMaskElement> elements;
            for (const json& element : mask.is_array() ? mask : json::array())
            {
                float weight;
                if (!element.is_object() || !element.contains("path") || !element["path"].is_string() ||
                    !Number(element, "weight", 1, weight, what))
                    return Fail(m_Error, what + ": \"skeletonMask\" is [{\"path\", \"weight\"}, ...]");
                elements.push_back({NameID(element["path"].get<std::string>()), weight});
            }
            if (!mask.is_array() || !Fill(layer.m_SkeletonMask->m_Data, elements))
                return Fail(m_Error, what + ": \"skeletonMask\" is [{\"path\", \"weight\"}, ...]");
        }
        return true;
    }

    // Builds a layer's state machine after LayerFields has checked the entry. Names are indexed
    // first, since transitions refer to states by name; transitions are built next and grouped by
    // source state; then the states are built and receive their group. syncedLayers holds the
    // "syncedLayer" objects that use this layer as their source.
    StateMachineConstant* Layer(const json& entry, size_t index, const std::vector<const json*>& syncedLayers)
    {
        const std::string what = "controller: layer " + std::to_string(index);
        const std::string name = entry["name"].get<std::string>();
        const json states = entry.value("states", json::array());
        if (!states.is_array() || states.empty())
            return Fail(m_Error, what + ": \"states\" is a non-empty array"), nullptr;
        std::map<std::string, uint32_t> indices;
        // emplace reports a name that is already there, which would make lookups by name
        // ambiguous. Entries without a proper name are skipped here, because State refuses them
        // later with a message of its own.
        for (size_t i = 0; i < states.size(); ++i)
            if (states[i].is_object() && states[i].contains("name") && states[i]["name"].is_string() &&
                !indices.emplace(states[i]["name"].get<std::string>(), static_cast<uint32_t>(i)).second)
                return Fail(m_Error, what + ": two states are named '" + states[i]["name"].get<std::string>() + "'"),
                       nullptr;
        // One list per state, at the state's index; transitions from the same state keep their
        // listed order.
        std::vector<std::vector<TransitionConstant*>> outgoing(states.size());
        const json transitions = entry.value("transitions", json::array());
        if (!transitions.is_array())
            return Fail(m_Error, what + ": \"transitions\" is an array"), nullptr;
        for (size_t i = 0; i < transitions.size(); ++i)
        {
            const std::string transitionWhat = what + ", transition " + std::to_string(i);
            const json& transition = transitions[i];
            const auto from = transition.is_object() && transition.contains("from") && transition["from"].is_string()
                                  ? indices.find(transition["from"].get<std::string>())
                                  : indices.end();
            if (from == indices.end())
                return Fail(m_Error, transitionWhat + ": \"from\" names no state of the layer"), nullptr;
            TransitionConstant* record = Transition(transition, indices, transitionWhat);
            if (record == nullptr)
                return nullptr;
            outgoing[from->second].push_back(record);
        }
        std::vector<StateConstant*> stateRecords;
        for (size_t i = 0; i < states.size(); ++i)
        {
            std::vector<const json*> motions;
            for (const json* syncedLayer : syncedLayers)
            {
                // Each synchronised layer adds exactly one entry, null when it says nothing about
                // this state, so the position in motions stays tied to the motion set number.
                const std::string stateName = states[i].value("name", std::string());
                const json* motionsOfLayer = syncedLayer->contains("states") ? &syncedLayer->at("states") : nullptr;
                motions.push_back(motionsOfLayer && motionsOfLayer->is_object() && motionsOfLayer->contains(stateName)
                                      ? &motionsOfLayer->at(stateName)
                                      : nullptr);
            }
            StateConstant* state = State(states[i], name, motions, what + ", state " + std::to_string(i));
            // State creates its record without transitions, so they are linked here. The lists in
            // outgoing follow the index in states, as this loop does.
            if (state == nullptr || !Link(state->m_TransitionConstantArray, outgoing[i]))
                return nullptr;
            stateRecords.push_back(state);
        }
        std::vector<TransitionConstant*> anyState;
        const json any = entry.value("anyStateTransitions", json::array());
        if (!any.is_array())
            return Fail(m_Error, what + ": \"anyStateTransitions\" is an array"), nullptr;
        for (size_t i = 0; i < any.size(); ++i)
        {
            // "from" is a known key to Transition, so it has to be refused here. An entry that is
            // not an object passes on to Transition, which reports it.
            if (any[i].is_object() && any[i].contains("from"))
                return Fail(m_Error, what + ": an any-state transition has no \"from\""), nullptr;
            TransitionConstant* record = Transition(any[i], indices, what + ", any-state transition " + std::to_string(i));
            if (record == nullptr)
                return nullptr;
            anyState.push_back(record);
        }
        uint32_t defaultState = 0;
        if (entry.contains("defaultState"))
        {
            const auto found = entry["defaultState"].is_string() ? indices.find(entry["defaultState"].get<std::string>())
                                                                 : indices.end();
            if (found == indices.end())
                return Fail(m_Error, what + ": \"defaultState\" names no state of the layer"), nullptr;
            defaultState = found->second;
        }
        // The count covers the layer's own motion set plus one for each synchronised layer,
        // matching the number of trees that State gave each state.
        StateMachineConstant* machine =
            CreateStateMachineConstant(stateRecords.data(), static_cast<uint32_t>(stateRecords.size()), defaultState,
                                       anyState.data(), static_cast<uint32_t>(anyState.size()),
                                       static_cast<uint32_t>(1 + syncedLayers.size()), m_Memory);
        if (machine == nullptr)
            return Fail(m_Error, "controller: out of memory"), nullptr;
        return machine;
    }

    RuntimeAllocator& m_Memory;
    AnimatorController::NameTable& m_Names;
    std::vector<std::string>& m_Clips;
    std::string* m_Error;
    std::map<std::string, uint32_t> m_Parameters;
};

// Builds into a temporary live controller, adds it to the builder and returns the builder's
// object, or null with the reason in error. The live controller is destroyed in both cases.
BuilderObject* AddDescribedController(DataBuilder& builder, const std::string& file, const std::string& name,
                                      const json& description, std::string* error)
{
    auto* controller = static_cast<AnimatorController*>(
        Object::CreateByClassID(ClassID(AnimatorController), 0, kMemBaseObject, kCreateObjectDefault));
    if (controller == nullptr)
        return Fail(error, "controller: no AnimatorController class in this program"), nullptr;
    controller->Reset();
    controller->SetName(name.c_str());
    std::vector<std::string> clips;
    BuilderObject* object = nullptr;
    if (BuildDescribedController(*controller, description, clips, error))
    {
        object = builder.AddLiveObject(file, name, *controller);
        // The live controller is not given the clips, which are still "@name" references at this
        // point; they go into the added object as a field instead. Their order must stay as built,
        // because the leaves hold indices into this list.
        if (object == nullptr)
            Fail(error, builder.GetErrorText());
        else if (!builder.SetFields(*object, json{{"m_AnimationClips", clips}}))
            object = nullptr, Fail(error, builder.GetErrorText());
    }
    DestroyOneObject(controller);
    return object;
}

// Needs no live object: the JSON is rearranged into fields and passed to the builder directly.
// Mistakes in its shape share one usage message, so the text from UnknownKeyMessage is only tested
// for being empty.
BuilderObject* AddDescribedOverrideController(DataBuilder& builder, const std::string& file, const std::string& name,
                                              const json& description, std::string* error)
{
    const std::string usage = "overrideController: {\"controller\": \"@base\", \"clips\": [[\"@original\", "
                              "\"@override\"], ...]}";
    if (!description.is_object() || !UnknownKeyMessage(description, {"controller", "clips"}, "").empty() ||
        !description.contains("controller") || !description["controller"].is_string())
        return Fail(error, usage), nullptr;
    json pairs = json::array();
    for (const json& pair : description.value("clips", json::array()))
    {
        // The override may be null and is then stored as null; the original must be a string.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !(pair[1].is_string() || pair[1].is_null()))
            return Fail(error, usage), nullptr;
        pairs.push_back({{"m_OriginalClip", pair[0]}, {"m_OverrideClip", pair[1]}});
    }
    BuilderObject* object = builder.AddObject(file, name, ClassID(AnimatorOverrideController),
                                              json{{"m_Name", name}, {"m_Controller", description["controller"]},
                                                   {"m_Clips", pairs}});
    if (object == nullptr)
        Fail(error, builder.GetErrorText());
    return object;
}
} // namespace

// Entry i + j * n describes the way from child i to child j. Both directions of a pair are stored,
// so two children fill entries 1 and 2 of four, and the diagonal stays zero. Earlier contents of
// out are replaced.
bool ComputeBlend2dPairData(const std::vector<Vector2f>& positions, bool polar, Blend2dPairData& out)
{
    const size_t n = positions.size();
    out.magnitudes.clear();
    for (const Vector2f& p : positions)
        out.magnitudes.push_back(std::sqrt(p.x * p.x + p.y * p.y));
    out.pairVectors.assign(n * n, Vector2f());
    out.pairAvgMagInv.assign(n * n, 0.0f);
    bool distinct = true;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
        {
            if (i == j)
                continue;
            const Vector2f& a = positions[i];
            const Vector2f& b = positions[j];
            if (polar)
            {
                // (signed angle from i to j, magnitude change over the pair's mean magnitude)
                const float mean = (out.magnitudes[i] + out.magnitudes[j]) * 0.5f;
                // Two children at the origin have a mean of 0; the test avoids dividing by it and
                // stores 0.
                const float inverse = mean > 0 ? 1.0f / mean : 0.0f;
                out.pairAvgMagInv[i + j * n] = inverse;
                // atan2 of the cross and dot products gives the signed angle. From (1, 0) to (0,
                // 3) the angle is about 1.571, the mean magnitude 2 and its inverse 0.5, so the
                // stored vector is (1.571, 1).
                const float angle = std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y);
                out.pairVectors[i + j * n] = Vector2f(angle, (out.magnitudes[j] - out.magnitudes[i]) * inverse);
                continue;
            }
            const Vector2f d(b.x - a.x, b.y - a.y);
            // This is the squared distance, with no root taken. For d = (3, 4) it is 25 and the
            // stored factor is 0.04, so in the cartesian form the array holds the inverse squared
            // distance and not an inverse mean magnitude.
            const float length = d.x * d.x + d.y * d.y;
            out.pairVectors[i + j * n] = d;
            if (length > 0)
                out.pairAvgMagInv[i + j * n] = 1.0f / length;
            else
                distinct = false;
        }
    return distinct;
}

bool BuildDescribedController(AnimatorController& controller, const json& description,
                              std::vector<std::string>& clips, std::string* error)
{
    // Wraps the controller's own arena, so the records belong to the controller while their size
    // is being counted. Names go straight into its name table, even if the build fails later.
    MeasuringAllocator memory(controller.GetArenaForBuilding());
    ControllerBuilder build(memory, controller.GetNameTable(), clips, error);
    ControllerConstant* constant = build.Build(description);
    if (constant == nullptr)
        return false;
    EngineString problem;
    // Runs before the constant is handed over, so a refused one is never set on the controller.
    if (!ValidateControllerConstant(*constant, problem))
        return Fail(error, std::string("controller: the player would refuse it: ") + problem.c_str());
    // The byte count is read only now, when all records have been allocated through the measuring
    // wrapper.
    controller.SetControllerConstant(constant, static_cast<uint32_t>(memory.GetBytes()));
    return true;
}

void InstallControllerDescriptions()
{
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeController = AddDescribedController;
    hooks.describeOverrideController = AddDescribedOverrideController;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
