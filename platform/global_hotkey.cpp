#include "platform/global_hotkey.h"

#include <mutex>
#include <utility>

namespace orvalen::platform {

namespace {

std::mutex g_mutex;
GlobalHotKeysFactory g_factory;

}  // namespace

GlobalHotKeys::~GlobalHotKeys() = default;

// By value, as the backends that answer later keep it; the ones that answer at once ignore it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void GlobalHotKeys::SetRefusalHandler(RefusalHandler /*handler*/) {}

void SetGlobalHotKeysFactory(GlobalHotKeysFactory factory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_factory = std::move(factory);
}

std::unique_ptr<GlobalHotKeys> CreateGlobalHotKeys(GlobalHotKeys::PressHandler onPress) {
    GlobalHotKeysFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        factory = g_factory;
    }
    return factory ? factory(std::move(onPress)) : nullptr;
}

}  // namespace orvalen::platform
