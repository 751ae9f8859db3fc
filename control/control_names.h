#pragma once

// The names of the control interface on the session bus (org.orvalen.Orvalen1.xml).

namespace orvalen::control {

inline constexpr char kBusName[] = "org.orvalen.Orvalen";
inline constexpr char kObjectPath[] = "/org/orvalen/Orvalen";
inline constexpr char kInterface[] = "org.orvalen.Orvalen1";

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
