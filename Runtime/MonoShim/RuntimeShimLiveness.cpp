// Heap liveness: which managed objects of a given class are reachable from the
// static fields and from chosen roots. The engine asks this when it unloads
// unused assets, so that an asset a script still references stays loaded.
//
// The walk follows every reference field of every object it reaches, array
// elements and references inside value types included. The stock runtime has
// no way to stop the world for its embedder; instead every object the walk
// reaches is pinned with a handle until the walk ends, so no collection moves
// or frees what the walk still has to visit. Static fields of generic class
// instantiations are not reached: the runtime lists no instantiations.

#include "Runtime/MonoShim/RuntimeShimHeaders.h"

#include <alloca.h>

#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
// How the references of one class lie in its instances (offsets from the object's start).
struct ReferenceLayout
{
    std::vector<uint32_t> offsets;
};

constexpr size_t kObjectHeaderSize = 2 * sizeof(void*);
// A static value of up to this size is copied to the stack, where the collector sees it.
constexpr uint32_t kMaxStackCopy = 16 * 1024;
} // namespace

struct MonoLivenessState
{
    MonoClass* filter = nullptr;
    uint32_t maxCount = 0;
    MonoLivenessReportCallback callback = nullptr;
    void* userData = nullptr;

    std::unordered_set<MonoObject*> visited;
    std::vector<uint32_t> pins;
    std::vector<MonoObject*> pending;
    std::vector<MonoObject*> report;
    std::unordered_map<MonoClass*, ReferenceLayout> layouts;
};

namespace
{
bool IsReferenceType(MonoType* type)
{
    switch (mono_type_get_type(type))
    {
        case MONO_TYPE_STRING:
        case MONO_TYPE_CLASS:
        case MONO_TYPE_OBJECT:
        case MONO_TYPE_SZARRAY:
        case MONO_TYPE_ARRAY:
            return true;
        case MONO_TYPE_GENERICINST:
        {
            MonoClass* klass = mono_class_from_mono_type(type);
            return klass && !mono_class_is_valuetype(klass);
        }
        default:
            return false;
    }
}

// A value type that may hold references (enums and primitives never do).
MonoClass* ValueTypeWithFields(MonoType* type)
{
    const int code = mono_type_get_type(type);
    if (code != MONO_TYPE_VALUETYPE && code != MONO_TYPE_GENERICINST)
        return nullptr;
    MonoClass* klass = mono_class_from_mono_type(type);
    if (!klass || !mono_class_is_valuetype(klass) || mono_class_is_enum(klass))
        return nullptr;
    return klass;
}

void CollectInstanceReferences(MonoClass* klass, uint32_t base, std::vector<uint32_t>& offsets, int depth);

void CollectFieldReferences(MonoClassField* field, uint32_t base, std::vector<uint32_t>& offsets, int depth)
{
    MonoType* type = mono_field_get_type(field);
    // The runtime gives field offsets from the start of a boxed object.
    const uint32_t offset = base + mono_field_get_offset(field);
    if (IsReferenceType(type))
        offsets.push_back(offset);
    else if (MonoClass* valueClass = ValueTypeWithFields(type))
        CollectInstanceReferences(valueClass, offset - static_cast<uint32_t>(kObjectHeaderSize), offsets, depth + 1);
}

void CollectInstanceReferences(MonoClass* klass, uint32_t base, std::vector<uint32_t>& offsets, int depth)
{
    // Value types cannot contain themselves; the bound only guards against malformed metadata.
    if (depth > 64)
        return;
    for (MonoClass* current = klass; current; current = mono_class_get_parent(current))
    {
        void* iterator = nullptr;
        while (MonoClassField* field = mono_class_get_fields(current, &iterator))
        {
            if (mono_field_get_flags(field) & (MONO_FIELD_ATTR_STATIC | MONO_FIELD_ATTR_LITERAL))
                continue;
            CollectFieldReferences(field, base, offsets, depth);
        }
        if (mono_class_is_valuetype(current))
            break;
    }
}

const ReferenceLayout& LayoutOf(MonoLivenessState* state, MonoClass* klass)
{
    auto found = state->layouts.find(klass);
    if (found != state->layouts.end())
        return found->second;
    ReferenceLayout& layout = state->layouts[klass];
    CollectInstanceReferences(klass, 0, layout.offsets, 0);
    return layout;
}

void Flush(MonoLivenessState* state)
{
    if (!state->report.empty() && state->callback)
        state->callback(state->report.data(), static_cast<int>(state->report.size()), state->userData);
    state->report.clear();
}

bool IsOfFilterClass(MonoLivenessState* state, MonoClass* klass)
{
    return klass == state->filter || mono_class_is_subclass_of(klass, state->filter, 0);
}

// Marks an object reached: pinned, queued for its references, reported when of the filter class.
void Reach(MonoLivenessState* state, MonoObject* object)
{
    if (!object || !state->visited.insert(object).second)
        return;
    state->pins.push_back(mono_gchandle_new(object, 1));
    state->pending.push_back(object);
    if (state->filter && IsOfFilterClass(state, mono_object_get_class(object)))
    {
        state->report.push_back(object);
        if (state->report.size() >= state->maxCount)
            Flush(state);
    }
}

// base: the object's start; for an unboxed value, its start with unboxed set (the
// offsets are those of the boxed form, past the object header).
void ReachReferencesAt(MonoLivenessState* state, const char* base, const std::vector<uint32_t>& offsets,
                       bool unboxed = false)
{
    const uint32_t bias = unboxed ? static_cast<uint32_t>(kObjectHeaderSize) : 0;
    for (uint32_t offset : offsets)
    {
        MonoObject* target = *reinterpret_cast<MonoObject* const*>(base + (offset - bias));
        Reach(state, target);
    }
}

void VisitArray(MonoLivenessState* state, MonoObject* object, MonoClass* arrayClass)
{
    MonoClass* elementClass = mono_class_get_element_class(arrayClass);
    MonoArray* array = reinterpret_cast<MonoArray*>(object);
    const uintptr_t length = mono_array_length(array);
    if (!mono_class_is_valuetype(elementClass))
    {
        for (uintptr_t i = 0; i < length; ++i)
            Reach(state, *reinterpret_cast<MonoObject**>(mono_array_addr_with_size(array, sizeof(void*), i)));
        return;
    }
    if (mono_class_is_enum(elementClass))
        return;
    const ReferenceLayout& layout = LayoutOf(state, elementClass);
    if (layout.offsets.empty())
        return;
    const int elementSize = mono_array_element_size(arrayClass);
    for (uintptr_t i = 0; i < length; ++i)
        ReachReferencesAt(state, mono_array_addr_with_size(array, elementSize, i), layout.offsets, true);
}

void Drain(MonoLivenessState* state)
{
    MonoClass* stringClass = mono_get_string_class();
    while (!state->pending.empty())
    {
        MonoObject* object = state->pending.back();
        state->pending.pop_back();
        MonoClass* klass = mono_object_get_class(object);
        if (klass == stringClass)
            continue;
        if (mono_class_get_rank(klass) > 0)
            VisitArray(state, object, klass);
        else
            ReachReferencesAt(state, reinterpret_cast<const char*>(object), LayoutOf(state, klass).offsets);
    }
}

void VisitStaticField(MonoLivenessState* state, MonoVTable* vtable, MonoClassField* field)
{
    MonoType* type = mono_field_get_type(field);
    if (IsReferenceType(type))
    {
        // A local: the collector scans this thread's stack and keeps the target in place.
        MonoObject* value = nullptr;
        mono_field_static_get_value(vtable, field, &value);
        Reach(state, value);
        return;
    }
    MonoClass* valueClass = ValueTypeWithFields(type);
    if (!valueClass)
        return;
    const ReferenceLayout& layout = LayoutOf(state, valueClass);
    const int32_t size = mono_class_value_size(valueClass, nullptr);
    if (layout.offsets.empty() || size <= 0 || static_cast<uint32_t>(size) > kMaxStackCopy)
        return;
    char* copy = static_cast<char*>(alloca(static_cast<size_t>(size)));
    mono_field_static_get_value(vtable, field, copy);
    ReachReferencesAt(state, copy, layout.offsets, true);
}

void VisitStatics(MonoLivenessState* state, MonoClass* klass)
{
    MonoVTable* vtable = nullptr;
    void* iterator = nullptr;
    while (MonoClassField* field = mono_class_get_fields(klass, &iterator))
    {
        const uint32_t flags = mono_field_get_flags(field);
        if (!(flags & MONO_FIELD_ATTR_STATIC) || (flags & MONO_FIELD_ATTR_LITERAL))
            continue;
        MonoType* type = mono_field_get_type(field);
        if (!IsReferenceType(type) && !ValueTypeWithFields(type))
            continue;
        if (!vtable)
        {
            vtable = mono_class_vtable(mono_domain_get(), klass);
            if (!vtable)
                return;
        }
        VisitStaticField(state, vtable, field);
    }
}

void VisitAssemblyStatics(void* assemblyPointer, void* statePointer)
{
    MonoAssembly* assembly = static_cast<MonoAssembly*>(assemblyPointer);
    MonoLivenessState* state = static_cast<MonoLivenessState*>(statePointer);
    MonoImage* image = mono_assembly_get_image(assembly);
    if (!image)
        return;
    const int rows = mono_image_get_table_rows(image, MONO_TABLE_TYPEDEF);
    // Row 1 is the module's pseudo-class, which holds no fields.
    for (int row = 2; row <= rows; ++row)
    {
        const uint32_t token = MONO_TOKEN_TYPE_DEF | static_cast<uint32_t>(row);
        // Open generic definitions have no static storage.
        if (ShimHasOwnGenericParameters(image, token))
            continue;
        if (MonoClass* klass = mono_class_get(image, token))
            VisitStatics(state, klass);
    }
}
} // namespace

extern "C" {

ZARVO_SHIM_EXPORT MonoLivenessState* mono_zarvo_liveness_allocate_struct(MonoClass* filter, uint32_t maxCount,
                                                                         MonoLivenessReportCallback callback,
                                                                         void* userData)
{
    MonoLivenessState* state = new (std::nothrow) MonoLivenessState();
    if (!state)
        return nullptr;
    state->filter = filter;
    state->maxCount = maxCount > 0 ? maxCount : 1;
    state->callback = callback;
    state->userData = userData;
    return state;
}

// Nothing to stop: the walk pins what it reaches instead (see above).
ZARVO_SHIM_EXPORT void mono_zarvo_liveness_stop_gc_world() {}
ZARVO_SHIM_EXPORT void mono_zarvo_liveness_start_gc_world() {}

ZARVO_SHIM_EXPORT void mono_zarvo_liveness_finalize(MonoLivenessState* state)
{
    if (state)
        Flush(state);
}

ZARVO_SHIM_EXPORT void mono_zarvo_liveness_free_struct(MonoLivenessState* state)
{
    if (!state)
        return;
    for (uint32_t pin : state->pins)
        mono_gchandle_free(pin);
    delete state;
}

ZARVO_SHIM_EXPORT MonoLivenessState* mono_zarvo_liveness_calculation_begin(MonoClass* filter, uint32_t maxCount,
                                                                           MonoLivenessReportCallback callback,
                                                                           void* userData)
{
    MonoLivenessState* state = mono_zarvo_liveness_allocate_struct(filter, maxCount, callback, userData);
    mono_zarvo_liveness_stop_gc_world();
    return state;
}

ZARVO_SHIM_EXPORT void mono_zarvo_liveness_calculation_end(MonoLivenessState* state)
{
    mono_zarvo_liveness_finalize(state);
    mono_zarvo_liveness_start_gc_world();
    mono_zarvo_liveness_free_struct(state);
}

ZARVO_SHIM_EXPORT void mono_zarvo_liveness_calculation_from_root(MonoObject* root, MonoLivenessState* state)
{
    if (!state)
        return;
    Reach(state, root);
    Drain(state);
}

ZARVO_SHIM_EXPORT void mono_zarvo_liveness_calculation_from_statics(MonoLivenessState* state)
{
    if (!state)
        return;
    mono_assembly_foreach(VisitAssemblyStatics, state);
    Drain(state);
}

} // extern "C"
