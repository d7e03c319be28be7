/*
 * Keeps secrets in the desktop Secret Service through libsecret, tagging each item with a service
 * and an account attribute under one schema. isAvailable asks the session bus daemon whether the
 * secrets name is owned now or can be activated; neither query starts the service. load searches
 * and unlocks the matching items, and reports a locked keyring differently from a missing item.
 * store and remove use libsecret's password calls. GLib objects are held in unique_ptrs with
 * deleters, so every return path releases them.
 */
#include "Platform/SecretStore/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace halvora::platform {
namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";

// Each deleter wraps the GLib release call for one owned type, so a unique_ptr frees that type on
// any return.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListDeleter {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// Built once and kept for the process. Items are matched by two string attributes, and the
// attribute list ends with a null name, as libsecret requires.
const SecretSchema* schema()
{
    static const SecretSchema definition = {
        "com.corvane.halvora-id.Secret",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &definition;
}

std::string describe(const GError* error)
{
    // Gives fixed text when there is no error object or it carries no message, so callers always
    // get something to append.
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

VariantPtr callBus(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* replyType)
{
    GError* raw = nullptr;
    // Calls the bus daemon itself with a 2000 ms timeout, and the call takes the floating
    // parameters reference. A failed call returns null, so callers see only whether a reply came;
    // ErrorPtr frees the error.
    VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw));
    ErrorPtr error(raw);
    return reply;
}

} // namespace

SecretServiceStore::SecretServiceStore(std::string service)
    : m_service(std::move(service))
{
}

bool SecretServiceStore::isAvailable()
{
    GError* raw = nullptr;
    // g_bus_get_sync returns a reference to the shared session connection, and the unique_ptr
    // drops only that reference.
    std::unique_ptr<GDBusConnection, ObjectDeleter> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus) {
        return false;
    }
    // A running owner answers here. A service that is not running but can be started on demand is
    // found by the next query.
    if (auto owned = callBus(bus.get(), "NameHasOwner", g_variant_new("(s)", kSecretsBusName), G_VARIANT_TYPE("(b)"))) {
        gboolean hasOwner = FALSE;
        g_variant_get(owned.get(), "(b)", &hasOwner);
        if (hasOwner) {
            return true;
        }
    }
    if (auto names = callBus(bus.get(), "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* iterator = nullptr;
        g_variant_get(names.get(), "(as)", &iterator);
        const gchar* name = nullptr;
        bool found = false;
        // With "&s" each name is borrowed from the reply, so nothing is freed per step. The loop
        // runs to the end rather than breaking early.
        while (g_variant_iter_loop(iterator, "&s", &name)) {
            found = found || g_strcmp0(name, kSecretsBusName) == 0;
        }
        g_variant_iter_free(iterator);
        return found;
    }
    return false;
}

SecretLookup SecretServiceStore::load(const std::string& account)
{
    // A search rather than a plain lookup: a lookup answers "nothing stored" for an item that stays
    // locked (the user dismissed the unlock prompt), and a sign-in that cannot be read is not one
    // that is not there.
    std::unique_ptr<GHashTable, HashTableDeleter> attributes(
        secret_attributes_build(schema(), "service", m_service.c_str(), "account", account.c_str(), nullptr));
    GError* raw = nullptr;
    // SEARCH_ALL returns every match, UNLOCK asks the service to unlock them (which may prompt the
    // user), and LOAD_SECRETS fetches their values in the same call. A null service means
    // libsecret's default connection.
    std::unique_ptr<GList, ItemListDeleter> items(secret_service_search_sync(nullptr, schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &raw));
    ErrorPtr error(raw);
    // A search that failed is an error, kept apart from a search that matched nothing.
    if (error) {
        return { std::nullopt, "The secret store could not be read: " + describe(error.get()), std::nullopt };
    }
    bool locked = false;
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        // A match still locked after the unlock attempt, such as after a dismissed prompt, is
        // noted. The loop goes on in case another match can be read.
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        // A new reference, or null when the value was not loaded. The text is null for a value
        // that is not text, and that case is treated as locked below.
        std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(item));
        const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
        if (text != nullptr) {
            return { std::string(text), std::nullopt, std::nullopt };
        }
        locked = true; // unlocked, yet its secret could not be loaded
    }
    // Reached only when no match was readable. Any locked or unreadable match gives an error,
    // while no match at all gives an empty lookup.
    if (locked) {
        return { std::nullopt, "The secret store could not be read: the keyring is locked.", std::nullopt };
    }
    return {};
}

Result<void, std::string> SecretServiceStore::store(const std::string& account, const std::string& secret)
{
    GError* raw = nullptr;
    // The label is what keyring tools display, e.g. "svc (me)". The item is found later by its
    // attributes, not by this label.
    const std::string label = m_service + " (" + account + ")";
    // Goes to the default collection. An item there with the same attributes is updated by
    // libsecret rather than duplicated.
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
        secret.c_str(), nullptr, &raw, "service", m_service.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(raw);
    // Either a false result or a set error counts as failure, and describe supplies text when no
    // error was set.
    if (!stored || error) {
        return Unexpected("The secret store could not keep the secret: " + describe(error.get()));
    }
    return {};
}

Result<void, std::string> SecretServiceStore::remove(const std::string& account)
{
    GError* raw = nullptr;
    // The boolean result is ignored: false without an error means no item matched, and that counts
    // as removed.
    secret_password_clear_sync(
        schema(), nullptr, &raw, "service", m_service.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) {
        return Unexpected("The secret store could not remove the secret: " + describe(error.get()));
    }
    return {};
}

} // namespace halvora::platform
