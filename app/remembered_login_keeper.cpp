#include "app/remembered_login_keeper.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/remembered_password.h"
#include "platform/secret/secret_service.h"

namespace orvalen::settings {

// What the worker and the answers share; the worker holds it as long as it runs, so that the
// keeper may go while a keyring call is under way.
struct RememberedLoginKeeper::Shared {
    Deliver deliver;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool busy = false;  // a job runs

    // What the keyring answered the store it did not take (kOk: none); set by the worker, read
    // on both threads, so that no store after the one declined asks again.
    std::atomic<platform::SecretStatus> declined{platform::SecretStatus::kOk};
    // Raised by each Forget: a store asked for before it is not written.
    unsigned forgets = 0;

    void Post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
        wake.notify_all();
    }

    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (stopping) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
                busy = true;
            }
            job();
            std::lock_guard<std::mutex> lock(mutex);
            busy = false;
            wake.notify_all();
        }
    }
};

RememberedLoginKeeper::RememberedLoginKeeper(Deliver deliver)
    : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
    // Detached: a keyring call may wait minutes for a prompt, which closing the window must not.
    std::thread([shared = shared_] { shared->Run(); }).detach();
}

RememberedLoginKeeper::~RememberedLoginKeeper() {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // What was asked (a removal from the keyring after "记住密码" was unticked) is done if the
    // keyring answers as a keyring that answers does; a prompt still up is not waited for.
    shared_->wake.wait_for(lock, platform::kSecretTimeout,
                           [this] { return shared_->jobs.empty() && !shared_->busy; });
    shared_->stopping = true;
    shared_->jobs.clear();
    shared_->wake.notify_all();
}

void RememberedLoginKeeper::Read(const std::string& name,
                                 std::function<void(const std::string&)> answer) {
    // A pwd in config.ini is never older than the keyring's item (remembered_password.h).
    const std::string inFile = ReadRememberedPasswordFromFile();
    if (!inFile.empty() || name.empty()) {
        answer(inFile);
        return;
    }
    shared_->Post([shared = std::weak_ptr<Shared>(shared_), name, answer = std::move(answer)] {
        std::string password = LookUpRememberedPassword(name);
        if (auto alive = shared.lock()) {
            alive->deliver([answer, password = std::move(password)] { answer(password); });
        }
    });
}

void RememberedLoginKeeper::Remember(const std::string& name, const std::string& password) {
    const platform::SecretStatus declined = shared_->declined;
    if (declined != platform::SecretStatus::kOk || name.empty() || password.empty()) {
        // Declined once this run: the keyring is not asked (nor its prompt shown) again.
        WriteRememberedLogin(name, password,
                             password.empty() ? platform::SecretStatus::kFailed : declined);
        return;
    }
    const unsigned forgets = shared_->forgets;
    shared_->Post([weak = std::weak_ptr<Shared>(shared_), name, password, forgets] {
        auto shared = weak.lock();
        if (shared == nullptr) {
            return;
        }
        // Declined is noted here, before the next job may run, not when the answer arrives.
        platform::SecretStatus stored = shared->declined;
        if (stored == platform::SecretStatus::kOk) {
            stored = StoreRememberedPassword(name, password);
            if (stored != platform::SecretStatus::kOk) {
                shared->declined = stored;
            }
        }
        shared->deliver([weak, name, password, forgets, stored] {
            auto shared = weak.lock();
            if (shared == nullptr || shared->forgets != forgets) {
                return;  // forgotten meanwhile (or the keeper is gone)
            }
            const std::string previousName = ReadText(kLogin, kName);
            WriteRememberedLogin(name, password, stored);
            // Another user's password was remembered before: only one login is remembered.
            if (stored == platform::SecretStatus::kOk && previousName != name &&
                !previousName.empty()) {
                shared->Post([previousName] { RemoveRememberedPasswords(previousName); });
            }
        });
    });
}

void RememberedLoginKeeper::Forget(const std::vector<TextEntry>& entries) {
    ++shared_->forgets;
    WriteForgottenLogin(entries);
    // After any store under way, so that what it stored goes too.
    shared_->Post([] { RemoveRememberedPasswords({}); });
}

bool RememberedLoginKeeper::KeyringDeclined() const {
    return shared_->declined != platform::SecretStatus::kOk;
}

}  // namespace orvalen::settings
