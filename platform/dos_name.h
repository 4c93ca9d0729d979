// What the parts of a DOS name are separated by.
#pragma once

// "\" separates a DOS name's directories; our file services take "/" too,
// so that a host directory may be written the host's way.
constexpr bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }
