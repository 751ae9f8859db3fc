/*
 * Translates dictionaries of typed values to and from sd-bus messages, one level at a time: a list
 * holds dictionaries, a dictionary holds entries, an entry holds a key and a variant. The append
 * and read functions carry sd-bus's result code along and stop at the first negative one. Both
 * directions work at the message's current position, so containers have to be opened and closed,
 * or entered and left, in matching order. The type tests on a value and the signature tests on a
 * message form one mapping and have to change together.
 */
#include "control/bus_values.h"

namespace orvalen::control {

namespace {

// Writes the value as a variant whose inner signature follows from the C++ type. The last branch
// takes what the others leave, std::uint64_t, so a further alternative in Value would be sent as
// "t" unless it gets its own branch.
int AppendValue(sd_bus_message* m, const Value& value) {
    return std::visit(
        [m](const auto& v) -> int {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return sd_bus_message_append(m, "v", "s", v.c_str());
            } else if constexpr (std::is_same_v<V, bool>) {
                // sd-bus takes a "b" argument as an int, hence the cast.
                return sd_bus_message_append(m, "v", "b", static_cast<int>(v));
            } else if constexpr (std::is_same_v<V, std::int32_t>) {
                return sd_bus_message_append(m, "v", "i", v);
            } else if constexpr (std::is_same_v<V, std::uint32_t>) {
                return sd_bus_message_append(m, "v", "u", v);
            } else {
                return sd_bus_message_append(m, "v", "t", v);
            }
        },
        value);
}

}  // namespace

// For {"seamless": true} this opens the array, opens one entry, writes "seamless" and then a
// variant "b" holding 1, and closes both. An empty dictionary gives an empty array. After a
// failure the containers stay open, so the message is not fit to send.
int AppendDict(sd_bus_message* m, const Dict& dict) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (auto it = dict.begin(); r >= 0 && it != dict.end(); ++it) {
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) {
            r = sd_bus_message_append(m, "s", it->first.c_str());
        }
        if (r >= 0) {
            r = AppendValue(m, it->second);
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(m);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

int AppendDicts(sd_bus_message* m, const std::vector<Dict>& dicts) {
    int r = sd_bus_message_open_container(m, 'a', "a{sv}");
    for (auto it = dicts.begin(); r >= 0 && it != dicts.end(); ++it) {
        r = AppendDict(m, *it);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Entries are added to what dict already holds, and a key that comes twice keeps its last value.
// On an error dict may be partly filled.
int ReadDict(sd_bus_message* m, Dict& dict, std::map<std::string, std::string>* skipped) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r <= 0) {
        // Zero means there was no array left to enter. Passed on as it is, it would look like
        // success to callers that test for a negative result.
        return r < 0 ? r : -EBADMSG;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read(m, "s", &key);
        if (r < 0) {
            return r;
        }
        char type = 0;
        const char* contents = nullptr;
        // Peeking does not move the read position. For a variant, contents is the signature inside
        // it, which picks the branch below.
        r = sd_bus_message_peek_type(m, &type, &contents);
        if (r < 0) {
            return r;
        }
        const std::string signature = contents != nullptr ? contents : "";
        if (signature == "s") {
            const char* text = nullptr;
            r = sd_bus_message_read(m, "v", "s", &text);
            dict[key] = std::string(text != nullptr ? text : "");
        } else if (signature == "b") {
            // sd-bus stores a "b" through an int pointer, so a bool would be too small.
            int flag = 0;
            r = sd_bus_message_read(m, "v", "b", &flag);
            dict[key] = flag != 0;
        } else if (signature == "i") {
            std::int32_t number = 0;
            r = sd_bus_message_read(m, "v", "i", &number);
            dict[key] = number;
        } else if (signature == "u") {
            std::uint32_t number = 0;
            r = sd_bus_message_read(m, "v", "u", &number);
            dict[key] = number;
        } else if (signature == "t") {
            std::uint64_t number = 0;
            r = sd_bus_message_read(m, "v", "t", &number);
            dict[key] = number;
        } else {
            // A key "line" holding a double is noted as skipped["line"] = "d" and stays out of
            // dict.
            if (skipped != nullptr) {
                (*skipped)[key] = signature;
            }
            // The variant must still be passed over, since an entry can be left only at its end.
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0) {
            return r;
        }
        r = sd_bus_message_exit_container(m);
        if (r < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

int ReadDicts(sd_bus_message* m, std::vector<Dict>& dicts) {
    int r = sd_bus_message_enter_container(m, 'a', "a{sv}");
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    for (;;) {
        // Gives 0 while dictionaries remain, a positive number at the end of this array and a
        // negative one on error.
        r = sd_bus_message_at_end(m, false);
        if (r != 0) {
            break;
        }
        Dict dict;
        r = ReadDict(m, dict);
        if (r < 0) {
            return r;
        }
        dicts.push_back(std::move(dict));
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

const char* SignatureOf(const Value& value) {
    return std::visit(
        [](const auto& v) -> const char* {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return "s";
            } else if constexpr (std::is_same_v<V, bool>) {
                return "b";
            } else if constexpr (std::is_same_v<V, std::int32_t>) {
                return "i";
            } else if constexpr (std::is_same_v<V, std::uint32_t>) {
                return "u";
            } else {
                return "t";
            }
        },
        value);
}

std::string ToText(const Value& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<V, bool>) {
                // Without a branch of its own a bool would print as 1 or 0.
                return v ? "yes" : "no";
            } else {
                return std::to_string(v);
            }
        },
        value);
}

}  // namespace orvalen::control
