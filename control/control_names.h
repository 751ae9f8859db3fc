#pragma once

// The names of the control interface on the session bus (org.orvalen.Orvalen1.xml).

namespace orvalen::control {

inline constexpr char kBusName[] = "org.orvalen.Orvalen";
inline constexpr char kObjectPath[] = "/org/orvalen/Orvalen";
inline constexpr char kInterface[] = "org.orvalen.Orvalen1";

// The properties that mirror a status (GetStatus): each is read from the status's key and sent
// again with PropertiesChanged whenever it changes. The seconds that pass on their own
// (connected_seconds, wait_seconds) have none: ConnectedSince stays put while a link is up.
struct StatusProperty {
    const char* name;
    const char* key;
    const char* signature;
};
inline constexpr StatusProperty kStatusProperties[] = {
    {"State", "state", "s"},
    {"User", "user", "s"},
    {"Line", "line", "s"},
    {"Address", "ip", "s"},
    {"Protocol", "protocol", "s"},
    {"ConnectedSince", "connected_since", "t"},
    {"ReconnectRule", "reconnect_rule", "s"},
    {"ReconnectsLeft", "reconnects_left", "i"},
    {"TimeLeftSeconds", "time_left_seconds", "u"},
    {"TrafficLeftMB", "traffic_left_mb", "u"},
};

// The errors its methods answer with, beside the bus's own.
inline constexpr char kErrorSwitchFailed[] = "org.orvalen.Orvalen1.Error.SwitchFailed";
inline constexpr char kErrorBusy[] = "org.orvalen.Orvalen1.Error.Busy";
inline constexpr char kErrorNoSuchLine[] = "org.orvalen.Orvalen1.Error.NoSuchLine";
inline constexpr char kErrorFailed[] = "org.orvalen.Orvalen1.Error.Failed";
inline constexpr char kErrorNotSignedIn[] = "org.orvalen.Orvalen1.Error.NotSignedIn";
inline constexpr char kErrorNoWindow[] = "org.orvalen.Orvalen1.Error.NoWindow";
inline constexpr char kErrorInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr char kErrorAccessDenied[] = "org.freedesktop.DBus.Error.AccessDenied";

}  // namespace orvalen::control
