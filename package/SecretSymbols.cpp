// libsecret for the sign-in credentials in the desktop's keyring, opened at run time; GLib and GIO, which
// it runs on, are linked as usual. Without it every store and lookup fails with the text "libsecret-1.so.0
// is not installed: ...", as one does when the Secret Service reports an error, so the page's credential
// call is rejected with that text.

#include <libsecret/secret.h>

#include "LazyLibrary.h"

namespace {

korvex::package::LazyLibrary secret("libsecret-1.so.0", "the page's sign-in credentials can be neither stored nor read");

void setMissing(GError** error)
{
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, secret.missingText().c_str());
}

}  // namespace

#define KORVEX_SECRET(name) static const auto real = KORVEX_LAZY_FUNCTION(secret, name)

extern "C" {

SecretValue* secret_value_new(const gchar* bytes, gssize length, const gchar* contentType)
{
    KORVEX_SECRET(secret_value_new);
    return real != nullptr ? real(bytes, length, contentType) : nullptr;
}

const gchar* secret_value_get(SecretValue* value, gsize* length)
{
    KORVEX_SECRET(secret_value_get);
    if (real != nullptr)
        return real(value, length);
    *length = 0;
    return "";
}

void secret_value_unref(gpointer value)
{
    KORVEX_SECRET(secret_value_unref);
    if (real != nullptr && value != nullptr)
        real(value);
}

gboolean secret_service_store_sync(SecretService* service, const SecretSchema* schema, GHashTable* attributes, const gchar* collection,
                                   const gchar* label, SecretValue* value, GCancellable* cancellable, GError** error)
{
    KORVEX_SECRET(secret_service_store_sync);
    if (real != nullptr)
        return real(service, schema, attributes, collection, label, value, cancellable, error);
    setMissing(error);
    return FALSE;
}

// Without the library the callback still runs, from the caller's main context as libsecret's would, with
// a result that carries the error.
void secret_service_search(SecretService* service, const SecretSchema* schema, GHashTable* attributes, SecretSearchFlags flags,
                           GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData)
{
    KORVEX_SECRET(secret_service_search);
    if (real != nullptr) {
        real(service, schema, attributes, flags, cancellable, callback, userData);
        return;
    }
    GTask* task = g_task_new(nullptr, cancellable, callback, userData);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "%s", secret.missingText().c_str());
    g_object_unref(task);
}

GList* secret_service_search_finish(SecretService* service, GAsyncResult* result, GError** error)
{
    KORVEX_SECRET(secret_service_search_finish);
    if (real != nullptr)
        return real(service, result, error);
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

gboolean secret_item_get_locked(SecretItem* item)
{
    KORVEX_SECRET(secret_item_get_locked);
    return real != nullptr ? real(item) : TRUE;
}

SecretValue* secret_item_get_secret(SecretItem* item)
{
    KORVEX_SECRET(secret_item_get_secret);
    return real != nullptr ? real(item) : nullptr;
}

gboolean secret_item_load_secret_sync(SecretItem* item, GCancellable* cancellable, GError** error)
{
    KORVEX_SECRET(secret_item_load_secret_sync);
    if (real != nullptr)
        return real(item, cancellable, error);
    setMissing(error);
    return FALSE;
}

}  // extern "C"
