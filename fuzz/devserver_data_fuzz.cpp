// The development server's data file (JSON): the file is the input. A bad file must be refused
// with a message naming the place, never crash the server or load half-checked data.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "devserver/data_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvalen::devserver;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const std::optional<ServiceData> parsed = ParseServiceData(text, error);
    if (!parsed && error.empty()) {
        std::abort();  // a refusal always says why
    }
    if (parsed) {
        // What the server looks up in loaded data must be safe to look up.
        for (const Account& account : parsed->accounts) {
            if (parsed->FindAccount(account.name) == nullptr) {
                std::abort();
            }
        }
        for (const Province& province : parsed->provinces) {
            if (parsed->FindProvince(province.MixedDialName()) == nullptr) {
                std::abort();
            }
        }
    }
    return 0;
}
