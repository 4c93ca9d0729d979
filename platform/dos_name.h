// What the parts of a DOS name are separated by, and its drive.
#pragma once
#include <string_view>

// "\" separates a DOS name's directories; our file services take "/" too,
// so that a host directory may be written the host's way.
constexpr bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }
// A name that begins with a drive ("C:", "C:\WC"): its second character is
// the colon.
constexpr bool HasDosDrive(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }
