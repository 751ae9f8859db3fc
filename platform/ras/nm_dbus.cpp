/*
 * Translates profile settings between the in-memory two-level map and the nested D-Bus dictionary
 * a{sa{sv}}. Both directions walk the same shape: an outer array of groups, an inner array of
 * keys, and a variant for each value, with the variant work left to one helper for each direction.
 * The two helpers have to agree on the set of value kinds, since a kind known only to the writer
 * would be dropped on reading. sd-bus keeps the position in the message, so containers must be
 * closed or exited in the reverse of the order they were opened or entered.
 */
#include "platform/ras/nm_dbus.h"

#include <cstring>

namespace orvalen::platform::ras::nm {

namespace {

// The variant's signature follows from the C++ type held, not from the key, so a number stored as
// uint32 goes out as "u" and one stored as int64 as "x". Returns a negative errno on failure.
int AppendValue(sd_bus_message* m, const Value& value) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        return sd_bus_message_append(m, "v", "s", s->c_str());
    }
    if (const auto* b = std::get_if<bool>(&value)) {
        return sd_bus_message_append(m, "v", "b", static_cast<int>(*b));
    }
    if (const auto* u = std::get_if<std::uint32_t>(&value)) {
        return sd_bus_message_append(m, "v", "u", *u);
    }
    if (const auto* x = std::get_if<std::int64_t>(&value)) {
        return sd_bus_message_append(m, "v", "x", *x);
    }
    // sd_bus_message_append would need a list's length fixed in its arguments, so lists and maps
    // are built container by container. The variant is opened first and the array inside it, hence
    // two closes. An empty list still goes out as a valid empty "as".
    int r = 0;
    if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
        if ((r = sd_bus_message_open_container(m, 'v', "as")) < 0 ||
            (r = sd_bus_message_open_container(m, 'a', "s")) < 0) {
            return r;
        }
        for (const std::string& item : *list) {
            if ((r = sd_bus_message_append(m, "s", item.c_str())) < 0) {
                return r;
            }
        }
        if ((r = sd_bus_message_close_container(m)) < 0) {
            return r;
        }
        return sd_bus_message_close_container(m);
    }
    // The last kind left: std::get throws for anything else, so a new kind in Value needs its own
    // branch above this line.
    const auto& dict = std::get<std::map<std::string, std::string>>(value);
    if ((r = sd_bus_message_open_container(m, 'v', "a{ss}")) < 0 ||
        (r = sd_bus_message_open_container(m, 'a', "{ss}")) < 0) {
        return r;
    }
    for (const auto& [key, item] : dict) {
        if ((r = sd_bus_message_append(m, "{ss}", key.c_str(), item.c_str())) < 0) {
            return r;
        }
    }
    if ((r = sd_bus_message_close_container(m)) < 0) {
        return r;
    }
    return sd_bus_message_close_container(m);
}

// Reads the variant at the read position into value; used turns false (and the variant is
// skipped) for a kind a profile does not use. 0 or a negative errno.
int ReadValue(sd_bus_message* m, Value& value, bool& used) {
    char type = 0;
    const char* contents = nullptr;
    // Peeking leaves the read position alone, so each branch below can read the variant from its
    // start. Zero means the entry has ended without a value, which counts as malformed.
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    if (type != 'v' || contents == nullptr) {
        return -EBADMSG;
    }
    used = true;
    if (std::strcmp(contents, "s") == 0) {
        const char* s = nullptr;
        if ((r = sd_bus_message_read(m, "v", "s", &s)) < 0) {
            return r;
        }
        value = std::string(s);
        return 0;
    }
    if (std::strcmp(contents, "b") == 0) {
        // sd-bus writes a full int for "b"; the address of a C++ bool would be overrun.
        int b = 0;
        if ((r = sd_bus_message_read(m, "v", "b", &b)) < 0) {
            return r;
        }
        value = b != 0;
        return 0;
    }
    if (std::strcmp(contents, "u") == 0) {
        std::uint32_t u = 0;
        if ((r = sd_bus_message_read(m, "v", "u", &u)) < 0) {
            return r;
        }
        value = u;
        return 0;
    }
    if (std::strcmp(contents, "x") == 0) {
        std::int64_t x = 0;
        if ((r = sd_bus_message_read(m, "v", "x", &x)) < 0) {
            return r;
        }
        value = x;
        return 0;
    }
    if (std::strcmp(contents, "as") == 0) {
        if ((r = sd_bus_message_enter_container(m, 'v', "as")) < 0 ||
            (r = sd_bus_message_enter_container(m, 'a', "s")) < 0) {
            return r;
        }
        std::vector<std::string> list;
        const char* s = nullptr;
        // The read gives 0 at the end of the array and a negative errno on failure; both end the
        // loop, and the check after it tells them apart.
        while ((r = sd_bus_message_read(m, "s", &s)) > 0) {
            list.emplace_back(s);
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r < 0 ? r : -EBADMSG;
        }
        value = std::move(list);
        return 0;
    }
    if (std::strcmp(contents, "a{ss}") == 0) {
        if ((r = sd_bus_message_enter_container(m, 'v', "a{ss}")) < 0 ||
            (r = sd_bus_message_enter_container(m, 'a', "{ss}")) < 0) {
            return r;
        }
        std::map<std::string, std::string> dict;
        const char* key = nullptr;
        const char* item = nullptr;
        while ((r = sd_bus_message_read(m, "{ss}", &key, &item)) > 0) {
            // A repeated key keeps its last value.
            dict[key] = item;
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r < 0 ? r : -EBADMSG;
        }
        value = std::move(dict);
        return 0;
    }
    // The variant must still be consumed: the caller's exit from the entry fails while unread data
    // remains in it.
    used = false;
    return sd_bus_message_skip(m, "v");
}

}  // namespace

// On an error the containers opened so far stay open, so the message is unfinished and must not be
// sent.
int AppendSettings(sd_bus_message* m, const Settings& settings) {
    int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    if (r < 0) {
        return r;
    }
    for (const auto& [name, setting] : settings) {
        // For a group "vpn" with one key, this opens the group's entry and its inner array, the
        // loop opens and closes one "sv" entry, and the two closes after it end the array, then
        // the entry.
        if ((r = sd_bus_message_open_container(m, 'e', "sa{sv}")) < 0 ||
            (r = sd_bus_message_append(m, "s", name.c_str())) < 0 ||
            (r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) {
            return r;
        }
        for (const auto& [key, value] : setting) {
            if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0 ||
                (r = sd_bus_message_append(m, "s", key.c_str())) < 0 ||
                (r = AppendValue(m, value)) < 0 || (r = sd_bus_message_close_container(m)) < 0) {
                return r;
            }
        }
        if ((r = sd_bus_message_close_container(m)) < 0 ||
            (r = sd_bus_message_close_container(m)) < 0) {
            return r;
        }
    }
    r = sd_bus_message_close_container(m);
    // Folds sd-bus's non-negative results into the promised 0.
    return r < 0 ? r : 0;
}

// Earlier contents are dropped at once, and a failure midway leaves the groups read so far, so
// callers should use the result only on 0. On success the read position is just past the array,
// ready for the next argument.
int ReadSettings(sd_bus_message* m, Settings& settings) {
    settings.clear();
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) <= 0 ||
            (r = sd_bus_message_enter_container(m, 'a', "{sv}")) <= 0) {
            return r < 0 ? r : -EBADMSG;
        }
        // Creates the group even if it turns out empty or all its values are skipped; a repeated
        // group name merges into the same one.
        Setting& setting = settings[name];
        while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* key = nullptr;
            if ((r = sd_bus_message_read(m, "s", &key)) <= 0) {
                return r < 0 ? r : -EBADMSG;
            }
            const std::string keyText = key;
            Value value;
            bool used = false;
            if ((r = ReadValue(m, value, used)) < 0) {
                return r;
            }
            // A skipped kind leaves no key behind, so it looks the same as a key that was never
            // sent.
            if (used) {
                setting[keyText] = std::move(value);
            }
            if ((r = sd_bus_message_exit_container(m)) < 0) {
                return r;
            }
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r < 0 ? r : -EBADMSG;
        }
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
        return r;
    }
    return 0;
}

}  // namespace orvalen::platform::ras::nm
