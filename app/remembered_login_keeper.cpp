#include "app/remembered_login_keeper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/remembered_password.h"
#include "app/trace.h"

namespace orvalen::settings {

// What the worker and the answers share; the worker holds it as long as it runs, so that the
// keeper may go while a keyring call is under way.
struct RememberedLoginKeeper::Shared {
    Deliver deliver;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;

    // The owner's thread only. What the keyring answered the store it did not take (kOk: none).
    platform::SecretStatus declined = platform::SecretStatus::kOk;
    // Raised by each Forget: a store asked for before it is not written.
    unsigned forgets = 0;

    void Post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
        wake.notify_one();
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
            }
            job();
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
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    shared_->jobs.clear();
    shared_->wake.notify_one();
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
    if (shared_->declined != platform::SecretStatus::kOk || name.empty() || password.empty()) {
        // Asked once this run: the keyring is not asked (nor its prompt shown) again.
        WriteRememberedLogin(
            name, password, password.empty() ? platform::SecretStatus::kFailed : shared_->declined);
        return;
    }
    const unsigned forgets = shared_->forgets;
    shared_->Post([weak = std::weak_ptr<Shared>(shared_), name, password, forgets] {
        const platform::SecretStatus stored = StoreRememberedPassword(name, password);
        auto shared = weak.lock();
        if (shared == nullptr) {
            return;
        }
        shared->deliver([weak, name, password, forgets, stored] {
            auto shared = weak.lock();
            if (shared == nullptr || shared->forgets != forgets) {
                return;  // forgotten meanwhile (or the keeper is gone)
            }
            shared->declined = stored;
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
