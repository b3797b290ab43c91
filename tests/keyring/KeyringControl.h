#pragma once

// What the tests do to the session's keyring beside the store: lock it, as a screen lock or the user
// would, and count the unlock requests this process sends the Secret Service. Nothing in a session
// without a prompter can unlock the keyring again.

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <atomic>

namespace korvex::test {

inline void lockDefaultCollection()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << error->message;
    GList* objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(locked, 1) << (error != nullptr ? error->message : "nothing locked");
}

// The number of Unlock calls this process has sent over the session bus so far. libsecret talks over
// GLib's shared session connection, whose outgoing messages pass the filter installed on first use;
// the filter stays for the life of the process (it may run on GLib's worker thread at any time).
inline int unlockRequestsSent()
{
    static std::atomic<int> sent {0};
    static const bool watching = [] {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr)
            return false;
        g_dbus_connection_add_filter(
            bus,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
                if (!incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL
                    && g_strcmp0(g_dbus_message_get_member(message), "Unlock") == 0)
                    sent.fetch_add(1);
                return message;
            },
            nullptr, nullptr);
        return true;  // the connection stays referenced with its filter
    }();
    EXPECT_TRUE(watching) << "no session bus";
    return sent.load();
}

}  // namespace korvex::test
