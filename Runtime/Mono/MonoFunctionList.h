// The scripting runtime's embedding interface as the player uses it: every
// entry point the loader resolves by name, in the order it resolves them.
// No include guard: the includer defines the macros and includes this list.
//
//   MONO_FUNCTION(return type, name, (parameters))
//       exported by the stock runtime library and declared in its public headers;
//   MONO_RUNTIME_FUNCTION(return type, name, (parameters))
//       exported by the stock runtime library but declared in no public header;
//   MONO_SHIM_FUNCTION(return type, name, (parameters))
//       not exported by the stock runtime: our runtime shim library provides it.
//
// The types are the runtime's own names. Engine code sees them as opaque
// declarations (MonoTypes.h); the runtime shim compiles this list against the
// runtime's headers, so a signature written wrongly here fails to build there.

#ifndef MONO_RUNTIME_FUNCTION
#define MONO_RUNTIME_FUNCTION MONO_FUNCTION
#endif
#ifndef MONO_SHIM_FUNCTION
#define MONO_SHIM_FUNCTION MONO_FUNCTION
#endif

// 1-8
MONO_SHIM_FUNCTION(void, mono_thread_suspend_all_other_threads, ())
MONO_SHIM_FUNCTION(void, mono_thread_pool_cleanup, ())
MONO_SHIM_FUNCTION(void, mono_threads_set_shutting_down, ())
MONO_FUNCTION(void, mono_runtime_set_shutting_down, ())
MONO_FUNCTION(mono_bool, mono_runtime_is_shutting_down, ())
MONO_FUNCTION(mono_bool, mono_domain_finalize, (MonoDomain* domain, uint32_t timeout))
MONO_FUNCTION(void, mono_runtime_cleanup, (MonoDomain* domain))
MONO_FUNCTION(MonoMethod*, mono_object_get_virtual_method, (MonoObject* obj, MonoMethod* method))
// 9-16
MONO_SHIM_FUNCTION(void, mono_verifier_set_mode, (int mode))
MONO_SHIM_FUNCTION(void, mono_security_set_mode, (int mode))
MONO_FUNCTION(void, mono_add_internal_call, (const char* name, const void* method))
MONO_FUNCTION(void, mono_jit_cleanup, (MonoDomain* domain))
MONO_FUNCTION(MonoDomain*, mono_jit_init, (const char* file))
MONO_FUNCTION(MonoDomain*, mono_jit_init_version, (const char* root_domain_name, const char* runtime_version))
MONO_FUNCTION(int, mono_jit_exec, (MonoDomain* domain, MonoAssembly* assembly, int argc, char* argv[]))
MONO_FUNCTION(MonoClass*, mono_class_from_name, (MonoImage* image, const char* name_space, const char* name))
// 17-24
MONO_FUNCTION(MonoClass*, mono_class_from_name_case, (MonoImage* image, const char* name_space, const char* name))
MONO_FUNCTION(MonoAssembly*, mono_domain_assembly_open, (MonoDomain* domain, const char* name))
MONO_FUNCTION(MonoDomain*, mono_domain_create_appdomain, (char* friendly_name, char* configuration_file))
MONO_FUNCTION(void, mono_domain_unload, (MonoDomain* domain))
MONO_FUNCTION(MonoObject*, mono_object_new, (MonoDomain* domain, MonoClass* klass))
MONO_FUNCTION(void, mono_runtime_object_init, (MonoObject* this_obj))
MONO_FUNCTION(MonoObject*, mono_runtime_invoke, (MonoMethod* method, void* obj, void** params, MonoObject** exc))
MONO_FUNCTION(void, mono_field_set_value, (MonoObject* obj, MonoClassField* field, void* value))
// 25-32
MONO_FUNCTION(void, mono_field_get_value, (MonoObject* obj, MonoClassField* field, void* value))
MONO_FUNCTION(uint32_t, mono_field_get_offset, (MonoClassField* field))
MONO_FUNCTION(MonoClassField*, mono_class_get_fields, (MonoClass* klass, void** iter))
MONO_FUNCTION(MonoMethod*, mono_class_get_methods, (MonoClass* klass, void** iter))
MONO_SHIM_FUNCTION(int, mono_class_get_userdata_offset, ())
MONO_SHIM_FUNCTION(void*, mono_class_get_userdata, (MonoClass* klass))
MONO_SHIM_FUNCTION(void, mono_class_set_userdata, (MonoClass* klass, void* userdata))
MONO_FUNCTION(MonoDomain*, mono_domain_get, ())
// 33-40
MONO_FUNCTION(MonoDomain*, mono_get_root_domain, ())
MONO_FUNCTION(int32_t, mono_domain_get_id, (MonoDomain* domain))
MONO_FUNCTION(void, mono_assembly_foreach, (MonoFunc func, void* user_data))
MONO_FUNCTION(void, mono_image_close, (MonoImage* image))
MONO_SHIM_FUNCTION(void, mono_zarvo_socket_security_enabled_set, (mono_bool enabled))
MONO_FUNCTION(const char*, mono_image_get_name, (MonoImage* image))
MONO_FUNCTION(MonoClass*, mono_get_object_class, ())
MONO_FUNCTION(void, mono_set_signal_chaining, (mono_bool chain_signals))
// 41-48
MONO_SHIM_FUNCTION(int, mono_zarvo_seh_handler, (void* exception_pointers))
MONO_SHIM_FUNCTION(void, mono_zarvo_set_unhandled_exception_handler, (void* handler))
MONO_SHIM_FUNCTION(void, mono_set_commandline_arguments, (int argc, const char* argv[], const char* basedir))
MONO_FUNCTION(MonoObject*, mono_runtime_invoke_array, (MonoMethod* method, void* obj, MonoArray* params, MonoObject** exc))
MONO_FUNCTION(char*, mono_array_addr_with_size, (MonoArray* array, int size, uintptr_t idx))
MONO_FUNCTION(mono_unichar2*, mono_string_to_utf16, (MonoString* string_obj))
MONO_FUNCTION(const char*, mono_field_get_name, (MonoClassField* field))
MONO_FUNCTION(MonoClass*, mono_field_get_parent, (MonoClassField* field))
// 49-56
MONO_FUNCTION(MonoType*, mono_field_get_type, (MonoClassField* field))
MONO_FUNCTION(int, mono_type_get_type, (MonoType* type))
MONO_FUNCTION(const char*, mono_method_get_name, (MonoMethod* method))
MONO_FUNCTION(char*, mono_method_full_name, (MonoMethod* method, mono_bool signature))
MONO_FUNCTION(MonoImage*, mono_assembly_get_image, (MonoAssembly* assembly))
MONO_FUNCTION(MonoClass*, mono_method_get_class, (MonoMethod* method))
MONO_FUNCTION(MonoClass*, mono_object_get_class, (MonoObject* obj))
MONO_FUNCTION(MonoObject*, mono_object_isinst, (MonoObject* obj, MonoClass* klass))
// 57-64
MONO_FUNCTION(mono_bool, mono_class_is_valuetype, (MonoClass* klass))
MONO_FUNCTION(uint32_t, mono_signature_get_param_count, (MonoMethodSignature* sig))
MONO_FUNCTION(char*, mono_string_to_utf8, (MonoString* string_obj))
MONO_FUNCTION(MonoString*, mono_string_new_wrapper, (const char* text))
MONO_FUNCTION(MonoString*, mono_string_new_len, (MonoDomain* domain, const char* text, unsigned int length))
MONO_FUNCTION(MonoString*, mono_string_from_utf16, (mono_unichar2* data))
MONO_FUNCTION(MonoClass*, mono_class_get_parent, (MonoClass* klass))
MONO_FUNCTION(const char*, mono_class_get_namespace, (MonoClass* klass))
// 65-72
MONO_FUNCTION(mono_bool, mono_class_is_subclass_of, (MonoClass* klass, MonoClass* klassc, mono_bool check_interfaces))
MONO_FUNCTION(const char*, mono_class_get_name, (MonoClass* klass))
MONO_FUNCTION(char*, mono_type_get_name, (MonoType* type))
MONO_FUNCTION(MonoClass*, mono_type_get_class, (MonoType* type))
MONO_FUNCTION(MonoException*, mono_exception_from_name_msg, (MonoImage* image, const char* name_space, const char* name, const char* msg))
MONO_FUNCTION(void, mono_raise_exception, (MonoException* ex))
MONO_FUNCTION(MonoClass*, mono_get_exception_class, ())
MONO_FUNCTION(MonoClass*, mono_get_array_class, ())
// 73-80
MONO_FUNCTION(MonoClass*, mono_get_string_class, ())
MONO_FUNCTION(MonoClass*, mono_get_boolean_class, ())
MONO_FUNCTION(MonoClass*, mono_get_byte_class, ())
MONO_FUNCTION(MonoClass*, mono_get_char_class, ())
MONO_FUNCTION(MonoClass*, mono_get_int16_class, ())
MONO_FUNCTION(MonoClass*, mono_get_int32_class, ())
MONO_FUNCTION(MonoClass*, mono_get_int64_class, ())
MONO_FUNCTION(MonoClass*, mono_get_single_class, ())
// 81-88
MONO_FUNCTION(MonoClass*, mono_get_double_class, ())
MONO_FUNCTION(MonoArray*, mono_array_new, (MonoDomain* domain, MonoClass* eclass, uintptr_t n))
MONO_FUNCTION(MonoArray*, mono_array_new_full, (MonoDomain* domain, MonoClass* array_class, uintptr_t* lengths, intptr_t* lower_bounds))
MONO_FUNCTION(MonoClass*, mono_array_class_get, (MonoClass* element_class, uint32_t rank))
MONO_FUNCTION(int32_t, mono_class_array_element_size, (MonoClass* klass))
MONO_FUNCTION(MonoReflectionType*, mono_type_get_object, (MonoDomain* domain, MonoType* type))
MONO_SHIM_FUNCTION(mono_bool, mono_class_is_generic, (MonoClass* klass))
MONO_SHIM_FUNCTION(mono_bool, mono_class_is_inflated, (MonoClass* klass))
// 89-96
MONO_SHIM_FUNCTION(mono_bool, zarvo_mono_method_is_generic, (MonoMethod* method))
MONO_SHIM_FUNCTION(mono_bool, zarvo_mono_method_is_inflated, (MonoMethod* method))
MONO_FUNCTION(MonoThread*, mono_thread_attach, (MonoDomain* domain))
MONO_FUNCTION(void, mono_thread_detach, (MonoThread* thread))
MONO_FUNCTION(void, mono_thread_exit, ())
MONO_FUNCTION(MonoThread*, mono_thread_current, ())
MONO_FUNCTION(void, mono_thread_set_main, (MonoThread* thread))
MONO_SHIM_FUNCTION(void, mono_set_find_plugin_callback, (MonoFindPluginCallback callback))
// 97-104
MONO_FUNCTION(void, mono_security_enable_core_clr, ())
MONO_FUNCTION(void, mono_security_set_core_clr_platform_callback, (MonoCoreClrPlatformCB callback))
MONO_SHIM_FUNCTION(void, mono_runtime_unhandled_exception_policy_set, (int policy))
MONO_FUNCTION(MonoClass*, mono_class_get_nesting_type, (MonoClass* klass))
MONO_FUNCTION(MonoVTable*, mono_class_vtable, (MonoDomain* domain, MonoClass* klass))
MONO_FUNCTION(MonoReflectionMethod*, mono_method_get_object, (MonoDomain* domain, MonoMethod* method, MonoClass* refclass))
MONO_FUNCTION(MonoMethodSignature*, mono_method_signature, (MonoMethod* method))
MONO_FUNCTION(MonoType*, mono_signature_get_params, (MonoMethodSignature* sig, void** iter))
// 105-112
MONO_FUNCTION(MonoType*, mono_signature_get_return_type, (MonoMethodSignature* sig))
MONO_FUNCTION(MonoType*, mono_class_get_type, (MonoClass* klass))
MONO_SHIM_FUNCTION(void, mono_set_ignore_version_and_key_when_finding_assemblies_already_loaded, (mono_bool value))
MONO_FUNCTION(void, mono_debug_init, (MonoDebugFormat format))
MONO_FUNCTION(mono_bool, mono_is_debugger_attached, ())
MONO_FUNCTION(void, mono_debug_open_image_from_memory, (MonoImage* image, const mono_byte* raw_contents, int size))
MONO_FUNCTION(uint32_t, mono_field_get_flags, (MonoClassField* field))
MONO_FUNCTION(MonoImage*, mono_image_open_from_data_full, (char* data, uint32_t data_len, mono_bool need_copy, MonoImageOpenStatus* status, mono_bool refonly))
// 113-120
MONO_FUNCTION(MonoImage*, mono_image_open_from_data_with_name, (char* data, uint32_t data_len, mono_bool need_copy, MonoImageOpenStatus* status, mono_bool refonly, const char* name))
MONO_FUNCTION(MonoAssembly*, mono_assembly_load_from, (MonoImage* image, const char* fname, MonoImageOpenStatus* status))
MONO_FUNCTION(mono_bool, mono_assembly_fill_assembly_name, (MonoImage* image, MonoAssemblyName* aname))
MONO_FUNCTION(char*, mono_stringify_assembly_name, (MonoAssemblyName* aname))
MONO_SHIM_FUNCTION(mono_bool, mono_assembly_name_parse, (const char* name, MonoAssemblyName* aname))
MONO_FUNCTION(MonoAssembly*, mono_assembly_loaded, (MonoAssemblyName* aname))
MONO_FUNCTION(int, mono_image_get_table_rows, (MonoImage* image, int table_id))
MONO_FUNCTION(MonoClass*, mono_class_get, (MonoImage* image, uint32_t type_token))
// 121-128
MONO_FUNCTION(mono_bool, mono_metadata_signature_equal, (MonoMethodSignature* sig1, MonoMethodSignature* sig2))
MONO_FUNCTION(MonoObject*, mono_value_box, (MonoDomain* domain, MonoClass* klass, void* val))
MONO_FUNCTION(MonoImage*, mono_class_get_image, (MonoClass* klass))
MONO_FUNCTION(mono_bool, mono_signature_is_instance, (MonoMethodSignature* signature))
MONO_FUNCTION(MonoMethod*, mono_method_get_last_managed, ())
MONO_FUNCTION(MonoClass*, mono_get_enum_class, ())
MONO_FUNCTION(MonoType*, mono_class_get_byref_type, (MonoClass* klass))
MONO_FUNCTION(void, mono_field_static_get_value, (MonoVTable* vt, MonoClassField* field, void* value))
// 129-136
MONO_SHIM_FUNCTION(void, mono_zarvo_set_embeddinghostname, (const char* name))
MONO_FUNCTION(void, mono_set_assemblies_path, (const char* path))
MONO_FUNCTION(uint32_t, mono_gchandle_new, (MonoObject* obj, mono_bool pinned))
MONO_FUNCTION(MonoObject*, mono_gchandle_get_target, (uint32_t gchandle))
MONO_FUNCTION(uint32_t, mono_gchandle_new_weakref, (MonoObject* obj, mono_bool track_resurrection))
MONO_SHIM_FUNCTION(mono_bool, mono_gchandle_is_in_domain, (uint32_t gchandle, MonoDomain* domain))
MONO_FUNCTION(MonoReflectionAssembly*, mono_assembly_get_object, (MonoDomain* domain, MonoAssembly* assembly))
MONO_FUNCTION(void, mono_gchandle_free, (uint32_t gchandle))
// 137-144
MONO_FUNCTION(void, mono_stack_walk, (MonoStackWalk func, void* user_data))
MONO_RUNTIME_FUNCTION(char*, mono_pmip, (void* ip))
MONO_FUNCTION(MonoObject*, mono_runtime_delegate_invoke, (MonoObject* delegate, void** params, MonoObject** exc))
MONO_FUNCTION(MonoJitInfo*, mono_jit_info_table_find, (MonoDomain* domain, void* addr))
MONO_FUNCTION(MonoDebugSourceLocation*, mono_debug_lookup_source_location, (MonoMethod* method, uint32_t address, MonoDomain* domain))
MONO_FUNCTION(void, mono_debug_free_source_location, (MonoDebugSourceLocation* location))
MONO_FUNCTION(MonoProperty*, mono_class_get_properties, (MonoClass* klass, void** iter))
MONO_FUNCTION(MonoMethod*, mono_property_get_get_method, (MonoProperty* prop))
// 145-152
MONO_RUNTIME_FUNCTION(MonoObject*, mono_object_new_alloc_specific, (MonoVTable* vtable))
MONO_FUNCTION(MonoObject*, mono_object_new_specific, (MonoVTable* vtable))
MONO_FUNCTION(void, mono_gc_collect, (int generation))
MONO_FUNCTION(int, mono_gc_max_generation, ())
MONO_FUNCTION(int64_t, mono_gc_get_used_size, ())
MONO_FUNCTION(int64_t, mono_gc_get_heap_size, ())
MONO_FUNCTION(void, mono_gc_wbarrier_generic_store, (void* ptr, MonoObject* value))
MONO_FUNCTION(MonoAssembly*, mono_image_get_assembly, (MonoImage* image))
// 153-160
MONO_FUNCTION(MonoAssembly*, mono_assembly_open, (const char* filename, MonoImageOpenStatus* status))
MONO_FUNCTION(mono_bool, mono_class_is_enum, (MonoClass* klass))
MONO_FUNCTION(MonoType*, mono_class_enum_basetype, (MonoClass* klass))
MONO_FUNCTION(int32_t, mono_class_instance_size, (MonoClass* klass))
MONO_FUNCTION(unsigned int, mono_object_get_size, (MonoObject* o))
MONO_FUNCTION(uint32_t, mono_class_get_type_token, (MonoClass* klass))
MONO_FUNCTION(const char*, mono_image_get_filename, (MonoImage* image))
MONO_FUNCTION(MonoAssembly*, mono_assembly_load_from_full, (MonoImage* image, const char* fname, MonoImageOpenStatus* status, mono_bool refonly))
// 161-168
MONO_FUNCTION(MonoClass*, mono_class_get_interfaces, (MonoClass* klass, void** iter))
MONO_FUNCTION(void, mono_assembly_close, (MonoAssembly* assembly))
MONO_FUNCTION(MonoProperty*, mono_class_get_property_from_name, (MonoClass* klass, const char* name))
MONO_FUNCTION(MonoMethod*, mono_class_get_method_from_name, (MonoClass* klass, const char* name, int param_count))
MONO_FUNCTION(MonoClass*, mono_class_from_mono_type, (MonoType* type))
MONO_FUNCTION(int, mono_class_get_rank, (MonoClass* klass))
MONO_FUNCTION(MonoClass*, mono_class_get_element_class, (MonoClass* klass))
MONO_SHIM_FUNCTION(mono_bool, mono_zarvo_class_is_interface, (MonoClass* klass))
// 169-176
MONO_SHIM_FUNCTION(mono_bool, mono_zarvo_class_is_abstract, (MonoClass* klass))
MONO_FUNCTION(int32_t, mono_array_element_size, (MonoClass* ac))
MONO_FUNCTION(mono_bool, mono_domain_set, (MonoDomain* domain, mono_bool force))
MONO_SHIM_FUNCTION(void, mono_thread_push_appdomain_ref, (MonoDomain* domain))
MONO_SHIM_FUNCTION(void, mono_thread_pop_appdomain_ref, ())
MONO_FUNCTION(int, mono_runtime_exec_main, (MonoMethod* method, MonoArray* args, MonoObject** exc))
MONO_FUNCTION(MonoImage*, mono_get_corlib, ())
MONO_FUNCTION(MonoClassField*, mono_class_get_field_from_name, (MonoClass* klass, const char* name))
// 177-184
MONO_FUNCTION(uint32_t, mono_class_get_flags, (MonoClass* klass))
MONO_RUNTIME_FUNCTION(uint32_t, mono_parse_default_optimizations, (const char* p))
MONO_RUNTIME_FUNCTION(void, mono_set_defaults, (int verbose_level, uint32_t opts))
MONO_FUNCTION(void, mono_config_parse, (const char* filename))
MONO_FUNCTION(void, mono_set_dirs, (const char* assembly_dir, const char* config_dir))
MONO_FUNCTION(void, mono_jit_parse_options, (int argc, char* argv[]))
MONO_FUNCTION(void*, mono_object_unbox, (MonoObject* obj))
MONO_FUNCTION(MonoObject*, mono_custom_attrs_get_attr, (MonoCustomAttrInfo* ainfo, MonoClass* attr_klass))
// 185-192
MONO_FUNCTION(MonoArray*, mono_custom_attrs_construct, (MonoCustomAttrInfo* cinfo))
MONO_FUNCTION(mono_bool, mono_custom_attrs_has_attr, (MonoCustomAttrInfo* ainfo, MonoClass* attr_klass))
MONO_FUNCTION(MonoCustomAttrInfo*, mono_custom_attrs_from_field, (MonoClass* klass, MonoClassField* field))
MONO_FUNCTION(MonoCustomAttrInfo*, mono_custom_attrs_from_method, (MonoMethod* method))
MONO_FUNCTION(MonoCustomAttrInfo*, mono_custom_attrs_from_class, (MonoClass* klass))
MONO_FUNCTION(MonoCustomAttrInfo*, mono_custom_attrs_from_assembly, (MonoAssembly* assembly))
MONO_FUNCTION(MonoArray*, mono_reflection_get_custom_attrs_by_type, (MonoObject* obj, MonoClass* attr_klass, MonoError* error))
MONO_FUNCTION(void, mono_custom_attrs_free, (MonoCustomAttrInfo* ainfo))
// 193-200
MONO_SHIM_FUNCTION(MonoLoaderError*, mono_loader_get_last_error, ())
MONO_SHIM_FUNCTION(MonoException*, mono_loader_error_prepare_exception, (MonoLoaderError* error))
MONO_FUNCTION(MonoDlFallbackHandler*, mono_dl_fallback_register, (MonoDlFallbackLoad load_func, MonoDlFallbackSymbol symbol_func, MonoDlFallbackClose close_func, void* user_data))
MONO_FUNCTION(void, mono_dl_fallback_unregister, (MonoDlFallbackHandler* handler))
MONO_SHIM_FUNCTION(MonoLivenessState*, mono_zarvo_liveness_allocate_struct, (MonoClass* filter, uint32_t max_count, MonoLivenessReportCallback callback, void* user_data))
MONO_SHIM_FUNCTION(void, mono_zarvo_liveness_stop_gc_world, ())
MONO_SHIM_FUNCTION(void, mono_zarvo_liveness_finalize, (MonoLivenessState* state))
MONO_SHIM_FUNCTION(void, mono_zarvo_liveness_start_gc_world, ())
// 201-208
MONO_SHIM_FUNCTION(void, mono_zarvo_liveness_free_struct, (MonoLivenessState* state))
MONO_SHIM_FUNCTION(MonoLivenessState*, mono_zarvo_liveness_calculation_begin, (MonoClass* filter, uint32_t max_count, MonoLivenessReportCallback callback, void* user_data))
MONO_SHIM_FUNCTION(void, mono_zarvo_liveness_calculation_end, (MonoLivenessState* state))
MONO_SHIM_FUNCTION(void, mono_zarvo_liveness_calculation_from_root, (MonoObject* root, MonoLivenessState* state))
MONO_SHIM_FUNCTION(void, mono_zarvo_liveness_calculation_from_statics, (MonoLivenessState* state))
MONO_SHIM_FUNCTION(void, g_free, (void* ptr))
MONO_FUNCTION(void, mono_trace_set_level_string, (const char* value))
MONO_FUNCTION(void, mono_trace_set_mask_string, (const char* value))
// 209: our extension of the table. A method's native-callable entry: the
// per-frame messages go through it instead of the runtime's generic invoke.
MONO_FUNCTION(void*, mono_method_get_unmanaged_thunk, (MonoMethod* method))
// 210: our extension too. The hook that is told of every assembly the
// runtime loads itself: set-up only some assemblies need waits for them.
MONO_FUNCTION(void, mono_install_assembly_load_hook, (MonoAssemblyLoadFunc func, void* user_data))

#undef MONO_FUNCTION
#undef MONO_RUNTIME_FUNCTION
#undef MONO_SHIM_FUNCTION
