/*
 * Keeps one list of GTK function names and derives from it a struct with one typed pointer per
 * name. A block of macros with the same names then redirects ordinary GTK calls to those pointers,
 * so calling code reads like plain GTK. OpenGtkLibrary must have returned true before the first
 * such call, because the pointers are null until then. The order here matters: the struct has to
 * be declared while the names still mean GTK's own functions. Adding a function takes both an
 * entry in the list and a redirecting macro.
 */
#pragma once
// The GTK functions the dialogs call, reached through a table that
// OpenGtkLibrary fills when the first dialog goes on the display. Most runs
// (batch mode, a game that never shows a dialog) never need GTK, and linking
// it would load it and some forty libraries of its own at every start.
//
// Include after <gtk/gtk.h>, in the one file that calls GTK: from here on each
// name below (including those inside GTK's own type-check macros) calls
// through the table.

#define ZARVO_GTK_FUNCTIONS(X) \
    X(g_idle_add_full) \
    X(g_object_get_data) \
    X(g_object_set_data) \
    X(g_object_unref) \
    X(g_signal_connect_data) \
    X(g_source_remove) \
    X(g_timeout_add) \
    X(g_type_check_instance_cast) \
    X(g_type_check_instance_is_a) \
    X(gdk_pixbuf_get_pixels) \
    X(gdk_pixbuf_get_rowstride) \
    X(gdk_pixbuf_new) \
    X(gtk_bin_get_child) \
    X(gtk_bin_get_type) \
    X(gtk_box_new) \
    X(gtk_button_get_type) \
    X(gtk_button_new_with_label) \
    X(gtk_button_set_label) \
    X(gtk_cell_renderer_text_new) \
    X(gtk_check_button_new_with_label) \
    X(gtk_combo_box_get_active) \
    X(gtk_combo_box_get_type) \
    X(gtk_combo_box_set_active) \
    X(gtk_combo_box_text_append_text) \
    X(gtk_combo_box_text_get_type) \
    X(gtk_combo_box_text_new) \
    X(gtk_combo_box_text_remove_all) \
    X(gtk_container_add) \
    X(gtk_container_get_type) \
    X(gtk_css_provider_load_from_data) \
    X(gtk_css_provider_new) \
    X(gtk_disable_setlocale) \
    X(gtk_editable_get_type) \
    X(gtk_editable_set_editable) \
    X(gtk_entry_get_text) \
    X(gtk_entry_get_type) \
    X(gtk_entry_new) \
    X(gtk_entry_set_text) \
    X(gtk_events_pending) \
    X(gtk_fixed_get_type) \
    X(gtk_fixed_move) \
    X(gtk_fixed_new) \
    X(gtk_fixed_put) \
    X(gtk_frame_get_type) \
    X(gtk_frame_new) \
    X(gtk_frame_set_label) \
    X(gtk_image_clear) \
    X(gtk_image_get_type) \
    X(gtk_image_new) \
    X(gtk_image_set_from_icon_name) \
    X(gtk_image_set_from_pixbuf) \
    X(gtk_image_set_pixel_size) \
    X(gtk_init_check) \
    X(gtk_label_get_type) \
    X(gtk_label_new) \
    X(gtk_label_set_line_wrap) \
    X(gtk_label_set_text) \
    X(gtk_label_set_xalign) \
    X(gtk_label_set_yalign) \
    X(gtk_list_store_append) \
    X(gtk_list_store_newv) \
    X(gtk_list_store_set) \
    X(gtk_main_iteration_do) \
    X(gtk_notebook_append_page) \
    X(gtk_notebook_get_tab_label) \
    X(gtk_notebook_get_type) \
    X(gtk_notebook_insert_page) \
    X(gtk_notebook_new) \
    X(gtk_notebook_set_current_page) \
    X(gtk_notebook_set_tab_pos) \
    X(gtk_scrolled_window_get_type) \
    X(gtk_scrolled_window_new) \
    X(gtk_scrolled_window_set_shadow_type) \
    X(gtk_style_context_add_provider_for_screen) \
    X(gtk_style_provider_get_type) \
    X(gtk_text_buffer_get_bounds) \
    X(gtk_text_buffer_get_text) \
    X(gtk_text_buffer_set_text) \
    X(gtk_text_view_get_buffer) \
    X(gtk_text_view_get_type) \
    X(gtk_text_view_new) \
    X(gtk_text_view_set_editable) \
    X(gtk_text_view_set_wrap_mode) \
    X(gtk_toggle_button_get_active) \
    X(gtk_toggle_button_get_type) \
    X(gtk_toggle_button_set_active) \
    X(gtk_tree_model_get_type) \
    X(gtk_tree_path_get_indices) \
    X(gtk_tree_view_append_column) \
    X(gtk_tree_view_column_new_with_attributes) \
    X(gtk_tree_view_column_set_fixed_width) \
    X(gtk_tree_view_column_set_sizing) \
    X(gtk_tree_view_get_column) \
    X(gtk_tree_view_get_n_columns) \
    X(gtk_tree_view_get_type) \
    X(gtk_tree_view_new) \
    X(gtk_tree_view_remove_column) \
    X(gtk_tree_view_set_model) \
    X(gtk_widget_add_events) \
    X(gtk_widget_destroy) \
    X(gtk_widget_get_screen) \
    X(gtk_widget_get_visible) \
    X(gtk_widget_grab_focus) \
    X(gtk_widget_hide) \
    X(gtk_widget_set_sensitive) \
    X(gtk_widget_set_size_request) \
    X(gtk_widget_show) \
    X(gtk_widget_show_all) \
    X(gtk_window_get_focus) \
    X(gtk_window_get_type) \
    X(gtk_window_new) \
    X(gtk_window_present) \
    X(gtk_window_set_modal) \
    X(gtk_window_set_position) \
    X(gtk_window_set_resizable) \
    X(gtk_window_set_title) \
    X(gtk_window_set_transient_for) \
    X(gtk_window_set_type_hint)

// Holds nothing but the listed pointers, so assigning {} clears the whole table; a failed opening
// uses that to undo a partial fill.
struct GtkFunctions
{
// The type comes from the declaration in GTK's headers, so a slot cannot drift from the real
// signature and a call through it is checked like a direct one. For gtk_widget_show this yields
// decltype(&::gtk_widget_show) gtk_widget_show; where the leading :: picks the global function,
// not the member of the same name. decltype evaluates nothing, so no reference to the library's
// symbol arises.
#define ZARVO_GTK_SLOT(name) decltype(&::name) name;
    // Must be expanded above the redirecting macros. With those in force a listed name would turn
    // into a table expression, which cannot name a member.
    ZARVO_GTK_FUNCTIONS(ZARVO_GTK_SLOT)
#undef ZARVO_GTK_SLOT
};

// The table; every entry is null until OpenGtkLibrary succeeded.
extern GtkFunctions g_GtkFunctions;

// Opens GTK and fills the table, once (later calls answer the first's result);
// false, with the reason on standard error, when GTK or one of its functions is missing.
bool OpenGtkLibrary();

// The table's own file fills it by name.
#ifndef ZARVO_GTK_FUNCTIONS_DEFINITION
#define g_idle_add_full (g_GtkFunctions.g_idle_add_full)
// The body repeats the macro's own name. The preprocessor does not expand a macro again inside its
// own expansion, so g_object_get_data becomes (g_GtkFunctions.g_object_get_data) and stops there.
#define g_object_get_data (g_GtkFunctions.g_object_get_data)
#define g_object_set_data (g_GtkFunctions.g_object_set_data)
#define g_object_unref (g_GtkFunctions.g_object_unref)
// GLib's g_signal_connect is itself a macro over this function, so plain g_signal_connect calls go
// through the table too.
#define g_signal_connect_data (g_GtkFunctions.g_signal_connect_data)
// Takes the ids that g_idle_add_full and g_timeout_add return. A callback that returns FALSE has
// already removed its source, so its id must not be passed here afterwards.
#define g_source_remove (g_GtkFunctions.g_source_remove)
#define g_timeout_add (g_GtkFunctions.g_timeout_add)
// Cast macros such as GTK_WINDOW() expand to this call unless GLib's cast checks are disabled.
// Even a cast therefore needs a filled table.
#define g_type_check_instance_cast (g_GtkFunctions.g_type_check_instance_cast)
#define g_type_check_instance_is_a (g_GtkFunctions.g_type_check_instance_is_a)
#define gdk_pixbuf_get_pixels (g_GtkFunctions.gdk_pixbuf_get_pixels)
// Rows may be padded, so row y starts at pixels + y * rowstride. Three RGB pixels take 9 bytes,
// but the next row may start 12 bytes on.
#define gdk_pixbuf_get_rowstride (g_GtkFunctions.gdk_pixbuf_get_rowstride)
#define gdk_pixbuf_new (g_GtkFunctions.gdk_pixbuf_new)
#define gtk_bin_get_child (g_GtkFunctions.gtk_bin_get_child)
// The _get_type entries need not appear by name in the calling code: GTK_BIN() and its kind call
// them to learn the type to cast to. A new cast macro in the dialogs thus needs its _get_type
// function in the list.
#define gtk_bin_get_type (g_GtkFunctions.gtk_bin_get_type)
#define gtk_box_new (g_GtkFunctions.gtk_box_new)
#define gtk_button_get_type (g_GtkFunctions.gtk_button_get_type)
#define gtk_button_new_with_label (g_GtkFunctions.gtk_button_new_with_label)
#define gtk_button_set_label (g_GtkFunctions.gtk_button_set_label)
#define gtk_cell_renderer_text_new (g_GtkFunctions.gtk_cell_renderer_text_new)
#define gtk_check_button_new_with_label (g_GtkFunctions.gtk_check_button_new_with_label)
#define gtk_combo_box_get_active (g_GtkFunctions.gtk_combo_box_get_active)
#define gtk_combo_box_get_type (g_GtkFunctions.gtk_combo_box_get_type)
#define gtk_combo_box_set_active (g_GtkFunctions.gtk_combo_box_set_active)
#define gtk_combo_box_text_append_text (g_GtkFunctions.gtk_combo_box_text_append_text)
#define gtk_combo_box_text_get_type (g_GtkFunctions.gtk_combo_box_text_get_type)
#define gtk_combo_box_text_new (g_GtkFunctions.gtk_combo_box_text_new)
#define gtk_combo_box_text_remove_all (g_GtkFunctions.gtk_combo_box_text_remove_all)
#define gtk_container_add (g_GtkFunctions.gtk_container_add)
#define gtk_container_get_type (g_GtkFunctions.gtk_container_get_type)
#define gtk_css_provider_load_from_data (g_GtkFunctions.gtk_css_provider_load_from_data)
#define gtk_css_provider_new (g_GtkFunctions.gtk_css_provider_new)
// Works only when called before gtk_init_check, which otherwise applies the user's locale to the
// whole process. Under a locale with a decimal comma, printf and strtod would then write and read
// 1,5 instead of 1.5.
#define gtk_disable_setlocale (g_GtkFunctions.gtk_disable_setlocale)
#define gtk_editable_get_type (g_GtkFunctions.gtk_editable_get_type)
#define gtk_editable_set_editable (g_GtkFunctions.gtk_editable_set_editable)
#define gtk_entry_get_text (g_GtkFunctions.gtk_entry_get_text)
#define gtk_entry_get_type (g_GtkFunctions.gtk_entry_get_type)
#define gtk_entry_new (g_GtkFunctions.gtk_entry_new)
#define gtk_entry_set_text (g_GtkFunctions.gtk_entry_set_text)
#define gtk_events_pending (g_GtkFunctions.gtk_events_pending)
#define gtk_fixed_get_type (g_GtkFunctions.gtk_fixed_get_type)
#define gtk_fixed_move (g_GtkFunctions.gtk_fixed_move)
#define gtk_fixed_new (g_GtkFunctions.gtk_fixed_new)
#define gtk_fixed_put (g_GtkFunctions.gtk_fixed_put)
#define gtk_frame_get_type (g_GtkFunctions.gtk_frame_get_type)
#define gtk_frame_new (g_GtkFunctions.gtk_frame_new)
#define gtk_frame_set_label (g_GtkFunctions.gtk_frame_set_label)
#define gtk_image_clear (g_GtkFunctions.gtk_image_clear)
#define gtk_image_get_type (g_GtkFunctions.gtk_image_get_type)
#define gtk_image_new (g_GtkFunctions.gtk_image_new)
#define gtk_image_set_from_icon_name (g_GtkFunctions.gtk_image_set_from_icon_name)
#define gtk_image_set_from_pixbuf (g_GtkFunctions.gtk_image_set_from_pixbuf)
#define gtk_image_set_pixel_size (g_GtkFunctions.gtk_image_set_pixel_size)
// Reports failure by its result when no display can be opened, where gtk_init would end the
// process. That leaves the caller free to carry on without the display.
#define gtk_init_check (g_GtkFunctions.gtk_init_check)
#define gtk_label_get_type (g_GtkFunctions.gtk_label_get_type)
#define gtk_label_new (g_GtkFunctions.gtk_label_new)
#define gtk_label_set_line_wrap (g_GtkFunctions.gtk_label_set_line_wrap)
#define gtk_label_set_text (g_GtkFunctions.gtk_label_set_text)
#define gtk_label_set_xalign (g_GtkFunctions.gtk_label_set_xalign)
#define gtk_label_set_yalign (g_GtkFunctions.gtk_label_set_yalign)
#define gtk_list_store_append (g_GtkFunctions.gtk_list_store_append)
#define gtk_list_store_newv (g_GtkFunctions.gtk_list_store_newv)
// A variadic function whose column and value pairs end with -1. The slot type keeps the ellipsis,
// which the call depends on: on x86-64 Linux the caller of a variadic function passes extra
// information about its floating-point arguments.
#define gtk_list_store_set (g_GtkFunctions.gtk_list_store_set)
// Runs one turn of GTK's main loop. gtk_main is not in the list, so events are handled only as
// often as the caller asks for a turn, with gtk_events_pending telling whether any wait.
#define gtk_main_iteration_do (g_GtkFunctions.gtk_main_iteration_do)
#define gtk_notebook_append_page (g_GtkFunctions.gtk_notebook_append_page)
#define gtk_notebook_get_tab_label (g_GtkFunctions.gtk_notebook_get_tab_label)
#define gtk_notebook_get_type (g_GtkFunctions.gtk_notebook_get_type)
#define gtk_notebook_insert_page (g_GtkFunctions.gtk_notebook_insert_page)
#define gtk_notebook_new (g_GtkFunctions.gtk_notebook_new)
#define gtk_notebook_set_current_page (g_GtkFunctions.gtk_notebook_set_current_page)
#define gtk_notebook_set_tab_pos (g_GtkFunctions.gtk_notebook_set_tab_pos)
#define gtk_scrolled_window_get_type (g_GtkFunctions.gtk_scrolled_window_get_type)
#define gtk_scrolled_window_new (g_GtkFunctions.gtk_scrolled_window_new)
#define gtk_scrolled_window_set_shadow_type (g_GtkFunctions.gtk_scrolled_window_set_shadow_type)
#define gtk_style_context_add_provider_for_screen (g_GtkFunctions.gtk_style_context_add_provider_for_screen)
// Serves the GTK_STYLE_PROVIDER() cast, which turns a CSS provider into the interface type that
// gtk_style_context_add_provider_for_screen takes.
#define gtk_style_provider_get_type (g_GtkFunctions.gtk_style_provider_get_type)
#define gtk_text_buffer_get_bounds (g_GtkFunctions.gtk_text_buffer_get_bounds)
#define gtk_text_buffer_get_text (g_GtkFunctions.gtk_text_buffer_get_text)
#define gtk_text_buffer_set_text (g_GtkFunctions.gtk_text_buffer_set_text)
#define gtk_text_view_get_buffer (g_GtkFunctions.gtk_text_view_get_buffer)
#define gtk_text_view_get_type (g_GtkFunctions.gtk_text_view_get_type)
#define gtk_text_view_new (g_GtkFunctions.gtk_text_view_new)
#define gtk_text_view_set_editable (g_GtkFunctions.gtk_text_view_set_editable)
#define gtk_text_view_set_wrap_mode (g_GtkFunctions.gtk_text_view_set_wrap_mode)
#define gtk_toggle_button_get_active (g_GtkFunctions.gtk_toggle_button_get_active)
#define gtk_toggle_button_get_type (g_GtkFunctions.gtk_toggle_button_get_type)
#define gtk_toggle_button_set_active (g_GtkFunctions.gtk_toggle_button_set_active)
// Serves the GTK_TREE_MODEL() cast, by which a list store can be handed to
// gtk_tree_view_set_model.
#define gtk_tree_model_get_type (g_GtkFunctions.gtk_tree_model_get_type)
#define gtk_tree_path_get_indices (g_GtkFunctions.gtk_tree_path_get_indices)
#define gtk_tree_view_append_column (g_GtkFunctions.gtk_tree_view_append_column)
// Variadic as well, with its attribute and column pairs ended by a null pointer rather than by -1
// as in gtk_list_store_set.
#define gtk_tree_view_column_new_with_attributes (g_GtkFunctions.gtk_tree_view_column_new_with_attributes)
#define gtk_tree_view_column_set_fixed_width (g_GtkFunctions.gtk_tree_view_column_set_fixed_width)
#define gtk_tree_view_column_set_sizing (g_GtkFunctions.gtk_tree_view_column_set_sizing)
#define gtk_tree_view_get_column (g_GtkFunctions.gtk_tree_view_get_column)
#define gtk_tree_view_get_n_columns (g_GtkFunctions.gtk_tree_view_get_n_columns)
#define gtk_tree_view_get_type (g_GtkFunctions.gtk_tree_view_get_type)
#define gtk_tree_view_new (g_GtkFunctions.gtk_tree_view_new)
#define gtk_tree_view_remove_column (g_GtkFunctions.gtk_tree_view_remove_column)
#define gtk_tree_view_set_model (g_GtkFunctions.gtk_tree_view_set_model)
#define gtk_widget_add_events (g_GtkFunctions.gtk_widget_add_events)
// GTK itself holds a reference to a top-level window, so such a window ends through this call and
// not by dropping a reference with g_object_unref.
#define gtk_widget_destroy (g_GtkFunctions.gtk_widget_destroy)
#define gtk_widget_get_screen (g_GtkFunctions.gtk_widget_get_screen)
#define gtk_widget_get_visible (g_GtkFunctions.gtk_widget_get_visible)
#define gtk_widget_grab_focus (g_GtkFunctions.gtk_widget_grab_focus)
#define gtk_widget_hide (g_GtkFunctions.gtk_widget_hide)
#define gtk_widget_set_sensitive (g_GtkFunctions.gtk_widget_set_sensitive)
#define gtk_widget_set_size_request (g_GtkFunctions.gtk_widget_set_size_request)
#define gtk_widget_show (g_GtkFunctions.gtk_widget_show)
#define gtk_widget_show_all (g_GtkFunctions.gtk_widget_show_all)
#define gtk_window_get_focus (g_GtkFunctions.gtk_window_get_focus)
#define gtk_window_get_type (g_GtkFunctions.gtk_window_get_type)
#define gtk_window_new (g_GtkFunctions.gtk_window_new)
#define gtk_window_present (g_GtkFunctions.gtk_window_present)
#define gtk_window_set_modal (g_GtkFunctions.gtk_window_set_modal)
#define gtk_window_set_position (g_GtkFunctions.gtk_window_set_position)
#define gtk_window_set_resizable (g_GtkFunctions.gtk_window_set_resizable)
#define gtk_window_set_title (g_GtkFunctions.gtk_window_set_title)
#define gtk_window_set_transient_for (g_GtkFunctions.gtk_window_set_transient_for)
// Each entry of the list has its redirect in this block. A listed name without one would still
// compile, but as a direct reference to GTK's symbol, and the program would need linking against
// the library again.
#define gtk_window_set_type_hint (g_GtkFunctions.gtk_window_set_type_hint)
#endif
