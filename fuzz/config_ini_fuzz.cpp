// The reading of config.ini, which a user or another program may edit: the file is the input.
// Every value the program reads is read from it; then one value is written, and the write must
// leave the file whole: the written key reads back as written and every other key as before.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "fuzz/fuzz_folder.h"
#include "platform/ini_file.h"

namespace {

using namespace orvalen;

// Every section and key the program reads.
const std::vector<std::pair<std::string_view, std::string_view>> kKeys = {
    {settings::kUser, settings::kAutoChangeIpTime},
    {settings::kUser, settings::kAutoConnectTime},
    {settings::kUser, settings::kAutoChangeIp},
    {settings::kUser, settings::kAutoConnect},
    {settings::kUser, settings::kEnableHotKey},
    {settings::kUser, settings::kFilterIp},
    {settings::kUser, settings::kHotKey},
    {settings::kLogin, settings::kAutoLogin},
    {settings::kLogin, settings::kHideInWin},
    {settings::kLogin, settings::kRememberPwd},
    {settings::kLogin, settings::kAutoStart},
    {settings::kLogin, settings::kName},
    {settings::kLogin, settings::kPwd},
    {settings::kVpn, settings::kPreSharedKey},
};

struct Reading {
    std::vector<std::string> texts;
    std::vector<int> numbers;
};

Reading ReadAll(const std::string& path) {
    Reading r;
    for (const auto& [section, key] : kKeys) {
        r.texts.push_back(platform::GetPrivateProfileString(section, key, "\x01", path));
        r.numbers.push_back(platform::GetPrivateProfileInt(section, key, -7, path));
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return -1;
    }
    const std::string path = fuzz::FuzzFolder() + "/config.ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    const Reading before = ReadAll(path);

    // The first byte picks the key written, as a user's change of one setting writes it.
    const size_t written = data[0] % kKeys.size();
    const auto [section, key] = kKeys[written];
    if (!platform::WritePrivateProfileString(section, key, "12", path)) {
        std::abort();  // a plain value of a key of ours is always written
    }
    const Reading after = ReadAll(path);
    for (size_t i = 0; i < kKeys.size(); ++i) {
        if (i == written) {
            if (after.texts[i] != "12" || after.numbers[i] != 12) {
                std::abort();
            }
        } else if (after.texts[i] != before.texts[i] || after.numbers[i] != before.numbers[i]) {
            std::abort();
        }
    }
    return 0;
}
