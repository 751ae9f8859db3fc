/*
 * Maps names to reference-counted 16-bit values in one ordered map guarded by g_mutex. Names are
 * folded before they are stored or looked up, so Find can compare them exactly. The map is ordered
 * by value, which makes the search for a free value a simple walk, while a lookup by name scans
 * the entries.
 */
#include "platform/atom_table.h"

#include <map>
#include <mutex>
#include <string>

namespace orvalen::platform {

namespace {

struct Entry {
    std::string name;
    int references = 0;
};

std::mutex g_mutex;
std::map<std::uint16_t, Entry> g_atoms;  // by value; free values are the gaps

// Changes only A to Z, whatever the locale; other bytes, UTF-8 included, must match exactly.
std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Under g_mutex.
std::map<std::uint16_t, Entry>::iterator Find(const std::string& folded) {
    for (auto it = g_atoms.begin(); it != g_atoms.end(); ++it) {
        if (it->second.name == folded) {
            return it;
        }
    }
    return g_atoms.end();
}

}  // namespace

std::uint16_t GlobalAddAtom(std::string_view name) {
    if (name.empty()) {
        return 0;
    }
    const std::string folded = Folded(name);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (auto it = Find(folded); it != g_atoms.end()) {
        ++it->second.references;
        return it->first;
    }
    // The lowest free value, so a name deleted and added again gets its old value back.
    std::uint32_t value = kFirstAtom;
    // With 0xC000, 0xC001 and 0xC003 in use, the walk stops at 0xC003 with value at 0xC002.
    for (const auto& [used, entry] : g_atoms) {
        if (used != value) {
            break;
        }
        ++value;
    }
    // value is wider than an atom so that a full table ends at 0x10000 instead of wrapping to 0.
    if (value > 0xFFFF) {
        return 0;
    }
    const auto atom = static_cast<std::uint16_t>(value);
    g_atoms[atom] = Entry{folded, 1};
    return atom;
}

bool GlobalDeleteAtom(std::uint16_t atom) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_atoms.find(atom);
    if (it == g_atoms.end()) {
        return false;
    }
    if (--it->second.references == 0) {
        g_atoms.erase(it);
    }
    return true;
}

std::uint16_t GlobalFindAtom(std::string_view name) {
    const std::string folded = Folded(name);
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty name is never stored, so it gives 0 here without a check of its own.
    const auto it = Find(folded);
    return it != g_atoms.end() ? it->first : 0;
}

}  // namespace orvalen::platform
