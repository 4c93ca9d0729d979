// Length-limited 8-bit texts (code page 437) with 1-based positions.
#pragma once
#include <cstddef>
#include <string>

// Longest text the system holds in one field.
constexpr std::size_t kMaxText = 255;

// Cuts a text to its first `max` characters.
std::string TextCut(const std::string& s, std::size_t max = kMaxText);

// Up to `count` characters from 1-based position `pos`; pos below 1 counts
// as 1, count below 0 as 0, and the copy stops at the end of the text.
std::string TextCopy(const std::string& s, long pos, long count);

// 1-based position of the first occurrence of `sub` in `s`, or 0.
// Bytes must match exactly.
long TextPos(const std::string& sub, const std::string& s);

// Turns a to z into A to Z; every other byte stays. The one case fold of
// the system: DOS names compare case-blind by it.
constexpr char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// FoldCase on every byte.
std::string TextUpper(const std::string& s);
