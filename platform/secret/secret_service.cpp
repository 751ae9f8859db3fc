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
// the worker. The deadline moves while a prompt of the keyring waits for the user.
struct Call {
    using Clock = std::chrono::steady_clock;

    Call(std::chrono::milliseconds shortBound, std::chrono::milliseconds promptBound)
        : timeout(shortBound), promptTimeout(promptBound), deadline(Clock::now() + shortBound) {}
    ~Call() { g_object_unref(cancellable); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    void PromptShown() { MoveDeadline(promptTimeout); }
    void PromptEnded() { MoveDeadline(timeout); }

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    SecretLookup result;
    GCancellable* cancellable = g_cancellable_new();
    const std::chrono::milliseconds timeout;
    const std::chrono::milliseconds promptTimeout;
    Clock::time_point deadline;
    // Set on the worker's thread, read there.
    bool promptDismissed = false;

  private:
    void MoveDeadline(std::chrono::milliseconds from) {
        std::lock_guard<std::mutex> lock(mutex);
        deadline = Clock::now() + from;
        done.notify_all();
    }
};

// A Secret Service client that tells its call when the keyring shows a prompt and when that is
// over: libsecret runs every prompt through these class functions.
constexpr const char* kCallKey = "orvalen-call";

Call* CallOf(SecretService* service) {
    return static_cast<Call*>(g_object_get_data(G_OBJECT(service), kCallKey));
}

struct PromptWatchingService {
    SecretService parent;
};
struct PromptWatchingServiceClass {
    SecretServiceClass parentClass;
};

GType PromptWatchingServiceType();
SecretServiceClass* ParentClass = nullptr;

// A prompt that ends with nothing and no error was dismissed. libsecret (0.20) then leaves a store
// waiting for ever, so the dismissal is made an error of its own that ends the call.
GVariant* EndOfPrompt(Call* call, GVariant* result, GError** error) {
    if (call == nullptr) {
        return result;
    }
    call->PromptEnded();
    if (result == nullptr && error != nullptr && *error == nullptr) {
        call->promptDismissed = true;
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "prompt dismissed");
    }
    return result;
}

void OnPromptPerformed(GObject* source, GAsyncResult* result, gpointer data) {
    GTask* task = G_TASK(data);
    GError* error = nullptr;
    GVariant* value = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error);
    value = EndOfPrompt(CallOf(SECRET_SERVICE(g_task_get_source_object(task))), value, &error);
    if (value != nullptr) {
        g_task_return_pointer(task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    } else {
        g_task_return_error(task, error);
    }
    g_object_unref(task);
}

// libsecret's own prompt, with the call told when it is up and when it is over.
void PromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType,
                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
    if (Call* call = CallOf(self)) {
        call->PromptShown();
    }
    GTask* task = g_task_new(self, cancellable, callback, userData);
    secret_prompt_perform(prompt, nullptr, returnType, cancellable, OnPromptPerformed, task);
}

GVariant* PromptFinish(SecretService* /*self*/, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

GVariant* PromptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                     const GVariantType* returnType, GError** error) {
    Call* call = CallOf(self);
    if (call != nullptr) {
        call->PromptShown();
    }
    return EndOfPrompt(call, ParentClass->prompt_sync(self, prompt, cancellable, returnType, error),
                       error);
}

void InitPromptWatchingClass(gpointer klass, gpointer /*data*/) {
    ParentClass = static_cast<SecretServiceClass*>(g_type_class_peek_parent(klass));
    auto* service = static_cast<SecretServiceClass*>(klass);
    service->prompt_async = PromptAsync;
    service->prompt_finish = PromptFinish;
    service->prompt_sync = PromptSync;
}

GType PromptWatchingServiceType() {
    static const GType type = g_type_register_static_simple(
        SECRET_TYPE_SERVICE, "OrvalenPromptWatchingService", sizeof(PromptWatchingServiceClass),
        InitPromptWatchingClass, sizeof(PromptWatchingService), nullptr, GTypeFlags{});
    return type;
}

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

// Runs work on a thread of its own and waits for it until the call's deadline: timeout, or
// promptTimeout while a prompt is up.
SecretLookup RunBounded(std::function<SecretLookup(Call&)> work, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds promptTimeout = kSecretPromptTimeout) {
    if (!HasSessionBus()) {
        return {SecretStatus::kNoService, {}};
    }
    auto call = std::make_shared<Call>(timeout, promptTimeout);
    std::thread([call, work = std::move(work)] {
        SecretLookup result = work(*call);
        std::lock_guard<std::mutex> lock(call->mutex);
        call->result = std::move(result);
        call->finished = true;
        call->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(call->mutex);
    while (!call->finished) {
        if (call->done.wait_until(lock, call->deadline) == std::cv_status::timeout &&
            !call->finished && Call::Clock::now() >= call->deadline) {
            g_cancellable_cancel(call->cancellable);
            return {SecretStatus::kTimedOut, {}};
        }
    }
    return std::move(call->result);
}

}  // namespace

SecretStatus StoreSecret(const SecretKey& key, std::string_view label, std::string_view secret,
                         std::chrono::milliseconds timeout,
                         std::chrono::milliseconds promptTimeout) {
    auto work = [key, label = std::string(label),
                 secret = std::string(secret)](Call& call) mutable {
        const Schema schema(key);
        GError* error = nullptr;
        // A client of its own, not libsecret's shared one, so that its prompts reach this call.
        SecretService* service =
            secret_service_open_sync(PromptWatchingServiceType(), nullptr,
                                     SECRET_SERVICE_OPEN_SESSION, call.cancellable, &error);
        bool stored = false;
        if (service != nullptr) {
            g_object_set_data(G_OBJECT(service), kCallKey, &call);
            GHashTable* attributes = schema.Attributes();
            SecretValue* value = secret_value_new(secret.c_str(), -1, "text/plain");
            stored = secret_service_store_sync(service, schema.Get(), attributes,
                                               SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                               call.cancellable, &error) != FALSE;
            secret_value_unref(value);
            g_hash_table_unref(attributes);
            g_object_set_data(G_OBJECT(service), kCallKey, nullptr);
            g_object_unref(service);
        }
        SecretStatus status = StatusOfError(error);
        g_clear_error(&error);
        // Not stored: the keyring's prompt was dismissed (never a success).
        if (call.promptDismissed || (status == SecretStatus::kOk && !stored)) {
            status = SecretStatus::kDismissed;
        }
        std::fill(secret.begin(), secret.end(), '\0');
        return SecretLookup{status, {}};
    };
    return RunBounded(std::move(work), timeout, promptTimeout).status;
}

SecretLookup LookUpSecret(const SecretKey& key, std::chrono::milliseconds timeout) {
    // A search rather than secret_password_lookup, which answers "nothing" for an item in a
    // locked keyring: a locked item is told apart, and no unlock prompt is raised.
    auto work = [key](Call& call) {
        GCancellable* cancellable = call.cancellable;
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
    auto work = [key](Call& call) {
        GCancellable* cancellable = call.cancellable;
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
        case SecretStatus::kDismissed:
            return "prompt dismissed";
        case SecretStatus::kFailed:
            return "refused";
    }
    return "refused";
}

}  // namespace orvalen::platform
