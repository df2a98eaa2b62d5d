// The GLib, GObject, GIO and libsecret functions the program calls (the secret store, the
// opener, the D-Bus queries of computer use), forwarded to the libraries opened at the first
// call: a start that uses none of them loads neither them nor the libraries they need in
// turn (libmount, libblkid, libselinux, libffi, libgcrypt and others), and registers none of
// their types.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdarg>

#include "platform/glib.hpp"
#include "util/lazy_library.hpp"

namespace {

// GLib registers a type at its first use, and two threads that make their first D-Bus
// objects at once can deadlock there: one initialises the Secret Service proxy class, which
// needs the connection type, while the other (the tray's bus watch, say) is registering that
// type and waits for the class lock. The types are registered as the libraries open, before
// any of the calls below goes on, so no two of our threads register them at once.
void register_types(void* handle) {
    using GetType = GType (*)();
    // Functions are looked up by name in the handle itself: the forwarders below would go back to
    // the library object that is still being opened while this runs.
    auto sym = [handle](const char* name) {
        return vantrel::util::LazyLibrary::find(handle, name);
    };
    // Inside decltype the header's declaration only lends its signature to the pointer; nothing is
    // called here.
    auto class_ref = reinterpret_cast<decltype(&g_type_class_ref)>(sym("g_type_class_ref"));
    auto class_unref = reinterpret_cast<decltype(&g_type_class_unref)>(sym("g_type_class_unref"));
    // Without both functions no type is registered early, and GLib registers each at its first use
    // as usual.
    if (!class_ref || !class_unref) return;
    // The connection type comes before the proxy types because initialising the proxy class needs
    // it.
    for (const char* name :
         {"g_dbus_connection_get_type", "g_dbus_proxy_get_type", "secret_service_get_type",
          "secret_collection_get_type", "secret_item_get_type", "secret_prompt_get_type"}) {
        // The get_type call registers the type, and taking a class reference also runs its class
        // initialisation, the step that can wait on another type. The reference is given back at
        // once, and a name the library lacks is skipped.
        if (auto get_type = reinterpret_cast<GetType>(sym(name)))
            class_unref(class_ref(get_type()));
    }
}

// libsecret needs GIO, GObject and GLib, so its handle finds all their functions.
vantrel::util::LazyLibrary& glib_library() {
    // A function-local static is made once even when several threads arrive together, so the
    // forwarders share one library object and one run of register_types.
    static vantrel::util::LazyLibrary lib({"libsecret-1.so.0"}, register_types);
    return lib;
}

}  // namespace

namespace vantrel::platform {

// Asking for availability is what opens the library and runs register_types; the answer is dropped
// because a missing library is no error here.
void prepare_glib() {
    (void)glib_library().available();
}

}  // namespace vantrel::platform

// Yields the library's own function of that name, to which the forwarder adds its arguments, so a
// forwarder that names itself here does not call itself.
#define GLIB_FN(fn) VANTREL_LAZY_FN(glib_library(), fn)

// Hidden from the dynamic symbol table: the libraries the window loads (GTK and the rest)
// call the real functions, not these.
#pragma GCC visibility push(hidden)
extern "C" {

// ---- GLib ----

void g_free(gpointer mem) {
    // Freeing nothing needs no library.
    if (mem) GLIB_FN(g_free)(mem);
}
// Unlike g_free this has no null test, so callers check first, as notify() and launch_uri() do.
void g_error_free(GError* error) {
    GLIB_FN(g_error_free)(error);
}
// A call that set no error has nothing to clear and needs no library. Otherwise the error is freed
// and *err becomes null, ready for another call.
void g_clear_error(GError** err) {
    if (err && *err) GLIB_FN(g_clear_error)(err);
}
// The caller owns the new context and gives it back with g_main_context_unref.
GMainContext* g_main_context_new(void) {
    return GLIB_FN(g_main_context_new)();
}
void g_main_context_unref(GMainContext* context) {
    GLIB_FN(g_main_context_unref)(context);
}
// With may_block TRUE this sleeps until a source is ready; with FALSE it handles only what is
// ready now. The answer says whether anything was dispatched.
gboolean g_main_context_iteration(GMainContext* context, gboolean may_block) {
    return GLIB_FN(g_main_context_iteration)(context, may_block);
}
// Signal subscriptions made by this thread from here on deliver their callbacks in this context,
// so it has to be pushed before subscribing and iterated afterwards.
void g_main_context_push_thread_default(GMainContext* context) {
    GLIB_FN(g_main_context_push_thread_default)(context);
}
// Has to run on the thread that pushed the context, with the last pushed popped first.
void g_main_context_pop_thread_default(GMainContext* context) {
    GLIB_FN(g_main_context_pop_thread_default)(context);
}
// The interval is in milliseconds, and the source does not fire until it is attached to a context.
GSource* g_timeout_source_new(guint interval) {
    return GLIB_FN(g_timeout_source_new)(interval);
}
// A callback that returns FALSE removes its source; notify, when given, releases data once the
// source no longer needs it.
void g_source_set_callback(GSource* source, GSourceFunc func, gpointer data,
                           GDestroyNotify notify) {
    GLIB_FN(g_source_set_callback)(source, func, data, notify);
}
// The context takes a reference of its own, so the caller still has to unref the source. A null
// context means the global default one.
guint g_source_attach(GSource* source, GMainContext* context) {
    return GLIB_FN(g_source_attach)(source, context);
}
// Takes the source out of its context so that it fires no more, but leaves the caller's reference
// to be dropped by g_source_unref.
void g_source_destroy(GSource* source) {
    GLIB_FN(g_source_destroy)(source);
}
void g_source_unref(GSource* source) {
    GLIB_FN(g_source_unref)(source);
}

// The G_VARIANT_TYPE macro expands to this function, so it is needed even where no code calls it
// by name.
const GVariantType* g_variant_type_checked_(const gchar* type_string) {
    return GLIB_FN(g_variant_type_checked_)(type_string);
}
// A variadic function cannot pass its "..." on, so the arguments go as a va_list to the library's
// _va twin. The result is floating: a container or D-Bus call that takes it also takes ownership.
GVariant* g_variant_new(const gchar* format_string, ...) {
    va_list ap;
    va_start(ap, format_string);
    // The null end pointer requires the format to fill the whole string. The list goes by address
    // because the library advances it while reading.
    GVariant* v = GLIB_FN(g_variant_new_va)(format_string, nullptr, &ap);
    va_end(ap);
    return v;
}
// What the caller receives depends on the format: "s" gives a copy to be freed with g_free, "&s" a
// pointer into the value's own data.
void g_variant_get(GVariant* value, const gchar* format_string, ...) {
    va_list ap;
    va_start(ap, format_string);
    GLIB_FN(g_variant_get_va)(value, format_string, nullptr, &ap);
    va_end(ap);
}
// What GLib's own g_variant_iter_next does: the next child, read by the format, then let go.
gboolean g_variant_iter_next(GVariantIter* iter, const gchar* format_string, ...) {
    // The child comes with a reference of its own, which has to be dropped below once its contents
    // have been read.
    GVariant* child = GLIB_FN(g_variant_iter_next_value)(iter);
    // At the end the caller's variables stay as they were. An array of two children thus answers
    // TRUE, TRUE, then FALSE.
    if (!child) return FALSE;
    va_list ap;
    va_start(ap, format_string);
    GLIB_FN(g_variant_get_va)(child, format_string, nullptr, &ap);
    va_end(ap);
    GLIB_FN(g_variant_unref)(child);
    return TRUE;
}
// For iterators on the heap, such as those g_variant_get hands out for an array format, not for
// one set up on the stack.
void g_variant_iter_free(GVariantIter* iter) {
    GLIB_FN(g_variant_iter_free)(iter);
}
GVariant* g_variant_new_boolean(gboolean value) {
    return GLIB_FN(g_variant_new_boolean)(value);
}
// A length of -1 means that the array ends with a null pointer.
GVariant* g_variant_new_strv(const gchar* const* strv, gssize length) {
    return GLIB_FN(g_variant_new_strv)(strv, length);
}
// Makes a floating value the caller's own; on a value that is not floating it adds a reference.
// Either way one g_variant_unref is owed.
GVariant* g_variant_ref_sink(GVariant* value) {
    return GLIB_FN(g_variant_ref_sink)(value);
}
void g_variant_unref(GVariant* value) {
    GLIB_FN(g_variant_unref)(value);
}
gboolean g_variant_is_of_type(GVariant* value, const GVariantType* type) {
    return GLIB_FN(g_variant_is_of_type)(value, type);
}
gsize g_variant_n_children(GVariant* value) {
    return GLIB_FN(g_variant_n_children)(value);
}
// The index has to be below g_variant_n_children, and the child returned is a new reference to be
// dropped.
GVariant* g_variant_get_child_value(GVariant* value, gsize index_) {
    return GLIB_FN(g_variant_get_child_value)(value, index_);
}
// Unwraps one "v" layer, as in the reply to a D-Bus property read, and returns a new reference.
GVariant* g_variant_get_variant(GVariant* value) {
    return GLIB_FN(g_variant_get_variant)(value);
}
gboolean g_variant_get_boolean(GVariant* value) {
    return GLIB_FN(g_variant_get_boolean)(value);
}
gint32 g_variant_get_int32(GVariant* value) {
    return GLIB_FN(g_variant_get_int32)(value);
}
// Null when the key is absent or its value has another type than expected; otherwise a new
// reference, already taken out of its "v" wrapper.
GVariant* g_variant_lookup_value(GVariant* dictionary, const gchar* key,
                                 const GVariantType* expected_type) {
    return GLIB_FN(g_variant_lookup_value)(dictionary, key, expected_type);
}
// The text belongs to the value and lasts only as long as it does; length may be null.
const gchar* g_variant_get_string(GVariant* value, gsize* length) {
    return GLIB_FN(g_variant_get_string)(value, length);
}

// ---- GObject ----

void g_object_unref(gpointer object) {
    GLIB_FN(g_object_unref)(object);
}
// The g_signal_connect macros expand to this function, so they are served by it too.
gulong g_signal_connect_data(gpointer instance, const gchar* detailed_signal, GCallback c_handler,
                             gpointer data, GClosureNotify destroy_data,
                             GConnectFlags connect_flags) {
    return GLIB_FN(g_signal_connect_data)(instance, detailed_signal, c_handler, data, destroy_data,
                                          connect_flags);
}
gpointer g_type_class_ref(GType type) {
    return GLIB_FN(g_type_class_ref)(type);
}
void g_type_class_unref(gpointer g_class) {
    GLIB_FN(g_type_class_unref)(g_class);
}

// ---- GIO ----

GQuark g_io_error_quark(void) {
    // The G_IO_ERROR macro expands to this call, so comparing an error's domain with it comes
    // through here.
    return GLIB_FN(g_io_error_quark)();
}
GQuark g_dbus_error_quark(void) {
    return GLIB_FN(g_dbus_error_quark)();
}
// Cuts the prefix GDBus puts before a remote message:
// "GDBus.Error:org.freedesktop.DBus.Error.NoReply: Timed out" becomes "Timed out". Answers whether
// it cut anything.
gboolean g_dbus_error_strip_remote_error(GError* error) {
    return GLIB_FN(g_dbus_error_strip_remote_error)(error);
}
GType g_dbus_connection_get_type(void) {
    return GLIB_FN(g_dbus_connection_get_type)();
}
GType g_dbus_proxy_get_type(void) {
    return GLIB_FN(g_dbus_proxy_get_type)();
}
// This connection is shared by the whole process, so a caller drops its reference and does not
// close it.
GDBusConnection* g_bus_get_sync(GBusType bus_type, GCancellable* cancellable, GError** error) {
    return GLIB_FN(g_bus_get_sync)(bus_type, cancellable, error);
}
gchar* g_dbus_address_get_for_bus_sync(GBusType bus_type, GCancellable* cancellable,
                                       GError** error) {
    return GLIB_FN(g_dbus_address_get_for_bus_sync)(bus_type, cancellable, error);
}
// Makes a connection of the caller's own. To talk to a message bus, the flags have to ask for
// client authentication and for the bus greeting.
GDBusConnection* g_dbus_connection_new_for_address_sync(const gchar* address,
                                                        GDBusConnectionFlags flags,
                                                        GDBusAuthObserver* observer,
                                                        GCancellable* cancellable, GError** error) {
    return GLIB_FN(g_dbus_connection_new_for_address_sync)(address, flags, observer, cancellable,
                                                           error);
}
// While this is on, GLib ends the process when the other side closes the connection. Connections
// from g_bus_get_sync start with it on.
void g_dbus_connection_set_exit_on_close(GDBusConnection* connection, gboolean exit_on_close) {
    GLIB_FN(g_dbus_connection_set_exit_on_close)(connection, exit_on_close);
}
gboolean g_dbus_connection_is_closed(GDBusConnection* connection) {
    return GLIB_FN(g_dbus_connection_is_closed)(connection);
}
gboolean g_dbus_connection_close_sync(GDBusConnection* connection, GCancellable* cancellable,
                                      GError** error) {
    return GLIB_FN(g_dbus_connection_close_sync)(connection, cancellable, error);
}
// Blocks for at most timeout_msec milliseconds, -1 meaning the default. Floating parameters are
// consumed, and the reply is a tuple the caller unrefs, or null with error set.
GVariant* g_dbus_connection_call_sync(GDBusConnection* connection, const gchar* bus_name,
                                      const gchar* object_path, const gchar* interface_name,
                                      const gchar* method_name, GVariant* parameters,
                                      const GVariantType* reply_type, GDBusCallFlags flags,
                                      gint timeout_msec, GCancellable* cancellable,
                                      GError** error) {
    return GLIB_FN(g_dbus_connection_call_sync)(connection, bus_name, object_path, interface_name,
                                                method_name, parameters, reply_type, flags,
                                                timeout_msec, cancellable, error);
}
// The callback runs in the context that was the thread's default at this call, and only while that
// context is iterated. Null filters match anything.
guint g_dbus_connection_signal_subscribe(GDBusConnection* connection, const gchar* sender,
                                         const gchar* interface_name, const gchar* member,
                                         const gchar* object_path, const gchar* arg0,
                                         GDBusSignalFlags flags, GDBusSignalCallback callback,
                                         gpointer user_data, GDestroyNotify user_data_free_func) {
    return GLIB_FN(g_dbus_connection_signal_subscribe)(connection, sender, interface_name, member,
                                                       object_path, arg0, flags, callback,
                                                       user_data, user_data_free_func);
}
void g_dbus_connection_signal_unsubscribe(GDBusConnection* connection, guint subscription_id) {
    GLIB_FN(g_dbus_connection_signal_unsubscribe)(connection, subscription_id);
}
// Does not touch the disk and cannot fail, so a missing file goes unnoticed here; open_path checks
// for it beforehand.
GFile* g_file_new_for_path(const char* path) {
    return GLIB_FN(g_file_new_for_path)(path);
}
char* g_file_get_uri(GFile* file) {
    return GLIB_FN(g_file_get_uri)(file);
}
GAppLaunchContext* g_app_launch_context_new(void) {
    return GLIB_FN(g_app_launch_context_new)();
}
gboolean g_app_info_launch_default_for_uri(const char* uri, GAppLaunchContext* context,
                                           GError** error) {
    return GLIB_FN(g_app_info_launch_default_for_uri)(uri, context, error);
}

// ---- libsecret ----

GType secret_service_get_type(void) {
    return GLIB_FN(secret_service_get_type)();
}
GType secret_collection_get_type(void) {
    return GLIB_FN(secret_collection_get_type)();
}
GType secret_item_get_type(void) {
    return GLIB_FN(secret_item_get_type)();
}
GType secret_prompt_get_type(void) {
    return GLIB_FN(secret_prompt_get_type)();
}
// The secret is copied, so the caller may wipe its buffer afterwards. A length of -1 stands for
// text that ends with a zero byte.
SecretValue* secret_value_new(const gchar* secret, gssize length, const gchar* content_type) {
    return GLIB_FN(secret_value_new)(secret, length, content_type);
}
const gchar* secret_value_get(SecretValue* value, gsize* length) {
    return GLIB_FN(secret_value_get)(value, length);
}
void secret_value_unref(gpointer value) {
    GLIB_FN(secret_value_unref)(value);
}
// The attribute lists (name, value, ..., NULL) go through libsecret's own table builder,
// as its variadic calls do; an invalid list fails the call as theirs would.
gboolean secret_password_store_binary_sync(const SecretSchema* schema, const char* collection,
                                           const char* label, SecretValue* value,
                                           GCancellable* cancellable, GError** error, ...) {
    va_list ap;
    va_start(ap, error);
    // Builds the attribute table from the name and value pairs, checked against the schema.
    GHashTable* attributes = GLIB_FN(secret_attributes_buildv)(schema, ap);
    va_end(ap);
    // On this path error stays unset, so a caller has to test it before reading a message.
    if (!attributes) return FALSE;
    gboolean ok = GLIB_FN(secret_password_storev_binary_sync)(schema, attributes, collection, label,
                                                              value, cancellable, error);
    // The table is this function's own and is released whether the store succeeded or not.
    GLIB_FN(g_hash_table_unref)(attributes);
    return ok;
}
SecretValue* secret_password_lookup_binary_sync(const SecretSchema* schema,
                                                GCancellable* cancellable, GError** error, ...) {
    va_list ap;
    va_start(ap, error);
    GHashTable* attributes = GLIB_FN(secret_attributes_buildv)(schema, ap);
    va_end(ap);
    if (!attributes) return nullptr;
    // Null has two meanings: with error set the lookup failed, without it no stored secret
    // matched.
    SecretValue* v =
        GLIB_FN(secret_password_lookupv_binary_sync)(schema, attributes, cancellable, error);
    GLIB_FN(g_hash_table_unref)(attributes);
    return v;
}
gboolean secret_password_clear_sync(const SecretSchema* schema, GCancellable* cancellable,
                                    GError** error, ...) {
    va_list ap;
    va_start(ap, error);
    GHashTable* attributes = GLIB_FN(secret_attributes_buildv)(schema, ap);
    va_end(ap);
    if (!attributes) return FALSE;
    // FALSE also when nothing matched; only a set error tells a failure from an empty result.
    gboolean ok = GLIB_FN(secret_password_clearv_sync)(schema, attributes, cancellable, error);
    GLIB_FN(g_hash_table_unref)(attributes);
    return ok;
}

}  // extern "C"
#pragma GCC visibility pop
