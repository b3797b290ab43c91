#include "SecretServiceItems.h"

#include <libsecret/secret.h>

#include <memory>

namespace korvex::keyring {

static_assert(notFoundCode == SECRET_ERROR_NO_SUCH_OBJECT);
static_assert(lockedCode == SECRET_ERROR_IS_LOCKED);

namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Built once, on first use, by whichever thread gets there (a function-local static is thread-safe).
// libsecret adds the schema's name as the attribute "xdg:schema" to every item stored and every search,
// so our items never meet another program's items with the same two attributes.
const SecretSchema& itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.korvex.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// The attribute table borrows the NUL-terminated copies in Name, which must outlive it.
struct Name {
    std::string target;
    std::string user;
    AttributesPtr attributes{g_hash_table_new(g_str_hash, g_str_equal)};

    explicit Name(const ItemName& name) : target(name.target), user(name.user)
    {
        g_hash_table_insert(attributes.get(), const_cast<char*>("target"), target.data());
        g_hash_table_insert(attributes.get(), const_cast<char*>("user"), user.data());
    }
};

Outcome failure(GError* error)
{
    if (error == nullptr)
        return {Outcome::Status::failed, -1, "The Secret Service failed without giving a reason."};
    // "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name ..." reads as "The name ...".
    g_dbus_error_strip_remote_error(error);
    std::string message = error->message != nullptr ? error->message : "";
    if (message.empty())
        message = "The Secret Service failed without giving a reason.";
    return {Outcome::Status::failed, error->code, std::move(message)};
}

// A main context of the calling thread's own for one lookup, made the thread's default while it lives.
// libsecret's synchronous calls run in a private context that ends with the call, yet the item proxies
// a search creates subscribe to D-Bus signals in whatever context is the thread's default then: freeing
// the items later queues their clean-up there, where nothing would ever run it, and every lookup leaked
// it. Searching asynchronously here keeps the subscriptions in this context, which runs everything
// still queued once the items are gone.
class LookupContext {
public:
    LookupContext() { g_main_context_push_thread_default(context); }
    ~LookupContext()
    {
        while (g_main_context_iteration(context, FALSE) != FALSE) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
    LookupContext(const LookupContext&) = delete;
    LookupContext& operator=(const LookupContext&) = delete;

    // Runs the context until the asynchronous call that was given onResult as its callback ends.
    GAsyncResult* wait()
    {
        while (result == nullptr)
            g_main_context_iteration(context, TRUE);
        return result;
    }
    static void onResult(GObject*, GAsyncResult* asyncResult, gpointer self)
    {
        static_cast<LookupContext*>(self)->result = G_ASYNC_RESULT(g_object_ref(asyncResult));
    }
    void releaseResult()
    {
        if (result != nullptr)
            g_object_unref(result);
        result = nullptr;
    }

private:
    GMainContext* context = g_main_context_new();
    GAsyncResult* result = nullptr;
};

Outcome invalidName()
{
    return {Outcome::Status::failed, -1, "Keyring item names must be UTF-8 text without NUL characters."};
}

}  // namespace

bool isAttributeText(std::string_view text) noexcept
{
    // With an explicit length GLib also refuses embedded NULs, surrogates and code points past U+10FFFF.
    return text.empty() || g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

Outcome storeSecret(const ItemName& itemName, std::string_view secret)
{
    if (!isAttributeText(itemName.target) || !isAttributeText(itemName.user))
        return invalidName();
    const Name name(itemName);

    // The page's credentials are UTF-8 text; anything else is kept as it is, labelled as bytes.
    const char* contentType = isAttributeText(secret) ? "text/plain" : "application/octet-stream";
    const ValuePtr value(secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()),
                                          contentType));

    // A null service makes libsecret use its process-wide connection, created on first use under its
    // own lock. The store unlocks the default collection first when the desktop can ask the user.
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(nullptr, &itemSchema(), name.attributes.get(),
                                                      SECRET_COLLECTION_DEFAULT, name.target.c_str(),
                                                      value.get(), nullptr, &error);
    const ErrorPtr errorOwner(error);
    if (stored == FALSE)
        return failure(error);
    return {};
}

Outcome lookupSecret(const ItemName& itemName, std::string& secret, UnlockPrompt prompt)
{
    secret.clear();
    if (!isAttributeText(itemName.target) || !isAttributeText(itemName.user))
        return invalidName();
    const Name name(itemName);

    // Searching for locked items too is what tells a locked keyring from a missing item: libsecret's
    // password lookup answers both with nothing. Without SECRET_SEARCH_UNLOCK a locked item stays
    // locked and is skipped below.
    int searchFlags = SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS;
    if (prompt == UnlockPrompt::allowed)
        searchFlags |= SECRET_SEARCH_UNLOCK;
    const auto flags = static_cast<SecretSearchFlags>(searchFlags);
    LookupContext context;  // outlives the items below
    secret_service_search(nullptr, &itemSchema(), name.attributes.get(), flags, nullptr, LookupContext::onResult, &context);
    GError* error = nullptr;
    const ItemListPtr items(secret_service_search_finish(nullptr, context.wait(), &error));
    context.releaseResult();
    const ErrorPtr errorOwner(error);
    if (error != nullptr)
        return failure(error);
    if (items == nullptr)
        return {Outcome::Status::notFound, notFoundCode, {}};

    for (GList* link = items.get(); link != nullptr; link = link->next) {
        auto* item = static_cast<SecretItem*>(link->data);
        if (secret_item_get_locked(item) != FALSE)
            continue;
        ValuePtr value(secret_item_get_secret(item));
        if (value == nullptr) {
            GError* loadError = nullptr;
            const gboolean loaded = secret_item_load_secret_sync(item, nullptr, &loadError);
            const ErrorPtr loadErrorOwner(loadError);
            if (loaded == FALSE)
                return failure(loadError);
            value.reset(secret_item_get_secret(item));
            if (value == nullptr)
                return {Outcome::Status::failed, -1, "The Secret Service gave an item without its secret."};
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        secret.assign(bytes, length);
        return {};
    }
    return {Outcome::Status::locked, lockedCode, {}};
}

}  // namespace korvex::keyring
