#include "platform/secret/secret_service.h"

#include <libsecret/secret.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalen::platform {

namespace {

// A libsecret schema built from a SecretKey; owns the texts the C structure points to.
class Schema {
  public:
    explicit Schema(const SecretKey& key) : name_(key.schema) {
        schema_.name = name_.c_str();
        schema_.flags = SECRET_SCHEMA_NONE;
        std::size_t i = 0;
        for (const auto& [attribute, value] : key.attributes) {
            if (i + 1 >= std::size(schema_.attributes)) {
                break;  // libsecret's limit; no program needs that many
            }
            names_.push_back(attribute);
            values_.push_back(value);
            ++i;
        }
        for (i = 0; i < names_.size(); ++i) {
            schema_.attributes[i] = {names_[i].c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
        }
        schema_.attributes[names_.size()] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    const SecretSchema* Get() const { return &schema_; }

    // The attribute values, for the calls that take a table; freed with g_hash_table_unref.
    GHashTable* Attributes() const {
        GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            g_hash_table_insert(table, const_cast<char*>(names_[i].c_str()),
                                const_cast<char*>(values_[i].c_str()));
        }
        return table;
    }

  private:
    std::string name_;
    std::vector<std::string> names_;
    std::vector<std::string> values_;
    SecretSchema schema_{};
};

SecretStatus StatusOfError(const GError* error) {
    if (error == nullptr) {
        return SecretStatus::kOk;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return SecretStatus::kTimedOut;
    }
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        return SecretStatus::kLocked;
    }
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
        error->domain == G_IO_ERROR) {
        // The last: no session bus to reach at all.
        return SecretStatus::kNoService;
    }
    return SecretStatus::kFailed;
}

// What one call leaves for its caller; shared, since a caller that stopped waiting leaves it to
// the worker.
struct Call {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    SecretLookup result;
    GCancellable* cancellable = g_cancellable_new();
    ~Call() { g_object_unref(cancellable); }
};

// Whether the session has a bus: its address, or the logon session's socket. Where it has
// none, GIO would start a bus of its own on an X display (dbus-launch), and with it a keyring
// that asks for a new password: a session without a bus has no Secret Service.
bool HasSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime != '\0' &&
           access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

// Runs work on a thread of its own and waits at most timeout for it.
SecretLookup RunBounded(std::function<SecretLookup(GCancellable*)> work,
                        std::chrono::milliseconds timeout) {
    if (!HasSessionBus()) {
        return {SecretStatus::kNoService, {}};
    }
    auto call = std::make_shared<Call>();
    std::thread([call, work = std::move(work)] {
        SecretLookup result = work(call->cancellable);
        std::lock_guard<std::mutex> lock(call->mutex);
        call->result = std::move(result);
        call->finished = true;
        call->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(call->mutex);
    if (!call->done.wait_for(lock, timeout, [&] { return call->finished; })) {
        g_cancellable_cancel(call->cancellable);
        return {SecretStatus::kTimedOut, {}};
    }
    return std::move(call->result);
}

}  // namespace

SecretStatus StoreSecret(const SecretKey& key, std::string_view label, std::string_view secret,
                         std::chrono::milliseconds timeout) {
    auto work = [key, label = std::string(label),
                 secret = std::string(secret)](GCancellable* cancellable) mutable {
        const Schema schema(key);
        GHashTable* attributes = schema.Attributes();
        GError* error = nullptr;
        secret_password_storev_sync(schema.Get(), attributes, SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), secret.c_str(), cancellable, &error);
        g_hash_table_unref(attributes);
        const SecretStatus status = StatusOfError(error);
        g_clear_error(&error);
        std::fill(secret.begin(), secret.end(), '\0');
        return SecretLookup{status, {}};
    };
    return RunBounded(std::move(work), timeout).status;
}

SecretLookup LookUpSecret(const SecretKey& key, std::chrono::milliseconds timeout) {
    // A search rather than secret_password_lookup, which answers "nothing" for an item in a
    // locked keyring: a locked item is told apart, and no unlock prompt is raised.
    auto work = [key](GCancellable* cancellable) {
        const Schema schema(key);
        GError* error = nullptr;
        SecretService* service =
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
        GList* items = nullptr;
        if (service != nullptr) {
            GHashTable* attributes = schema.Attributes();
            items = secret_service_search_sync(service, schema.Get(), attributes,
                                               SECRET_SEARCH_LOAD_SECRETS, cancellable, &error);
            g_hash_table_unref(attributes);
            g_object_unref(service);
        }
        SecretLookup result{StatusOfError(error), {}};
        g_clear_error(&error);
        if (result.status == SecretStatus::kOk) {
            auto* item = items != nullptr ? static_cast<SecretItem*>(items->data) : nullptr;
            SecretValue* value = item != nullptr ? secret_item_get_secret(item) : nullptr;
            if (item == nullptr) {
                result.status = SecretStatus::kNotFound;
            } else if (secret_item_get_locked(item) || value == nullptr) {
                result.status = SecretStatus::kLocked;
            } else {
                gsize length = 0;
                const gchar* text = secret_value_get(value, &length);
                result.secret.assign(text, length);
            }
            if (value != nullptr) {
                secret_value_unref(value);
            }
        }
        g_list_free_full(items, g_object_unref);
        return result;
    };
    return RunBounded(std::move(work), timeout);
}

SecretStatus RemoveSecrets(const SecretKey& key, std::chrono::milliseconds timeout) {
    // Item by item: secret_password_clear passes over items of a locked keyring and still
    // answers success, which would leave a password the caller believes gone.
    auto work = [key](GCancellable* cancellable) {
        const Schema schema(key);
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
        GList* items = nullptr;
        if (service != nullptr) {
            GHashTable* attributes = schema.Attributes();
            items = secret_service_search_sync(service, schema.Get(), attributes, SECRET_SEARCH_ALL,
                                               cancellable, &error);
            g_hash_table_unref(attributes);
            g_object_unref(service);
        }
        SecretStatus status = StatusOfError(error);
        g_clear_error(&error);
        for (GList* at = items; at != nullptr && status == SecretStatus::kOk; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            if (secret_item_get_locked(item)) {
                status = SecretStatus::kLocked;
            } else if (!secret_item_delete_sync(item, cancellable, &error)) {
                status = StatusOfError(error);
                g_clear_error(&error);
            }
        }
        g_list_free_full(items, g_object_unref);
        return SecretLookup{status, {}};
    };
    return RunBounded(std::move(work), timeout).status;
}

const char* SecretStatusName(SecretStatus status) {
    switch (status) {
        case SecretStatus::kOk:
            return "ok";
        case SecretStatus::kNotFound:
            return "not found";
        case SecretStatus::kNoService:
            return "no Secret Service";
        case SecretStatus::kLocked:
            return "keyring locked";
        case SecretStatus::kTimedOut:
            return "no answer in time";
        case SecretStatus::kFailed:
            return "refused";
    }
    return "refused";
}

}  // namespace orvalen::platform
