// Code page 437, the character set of the board's files and of its screen.
#pragma once
#include <string>

// The glyph a byte shows on the screen, as Unicode. The control bytes have
// glyphs too; NUL shows as a blank.
char16_t Cp437Glyph(unsigned char b);
// Appends the glyph of `b` as UTF-8.
void Cp437AppendUtf8(std::string& out, unsigned char b);
