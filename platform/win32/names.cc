/*
 * Converts file names between code page 437 bytes and the UTF-16 of the Windows calls. Outward,
 * WideName maps byte by byte up to a NUL, and SystemName builds on it, adding a long-path prefix
 * where the length calls for one. Back, DosNameOf searches a reverse table built once from the
 * same Cp437Glyph mapping.
 */
#include "platform/win32/names.h"

#include <windows.h>

#include <map>

#include "platform/cp437.h"

namespace {

// The upper half of code page 437, from UTF-16 back to its byte.
const std::map<wchar_t, char>& UpperHalf() {
  // Built on first use and never freed, so the reference stays valid until the process ends.
  static const std::map<wchar_t, char>* table = [] {
    auto* t = new std::map<wchar_t, char>;
    for (int b = 0x80; b <= 0xFF; ++b) {
      (*t)[static_cast<wchar_t>(Cp437Glyph(static_cast<unsigned char>(b)))] = static_cast<char>(b);
    }
    return t;
  }();
  return *table;
}

}  // namespace

std::wstring WideName(const std::string& dosName) {
  std::wstring wide;
  wide.reserve(dosName.size());
  for (char c : dosName) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == 0) break;
    wide.push_back(b < 0x80 ? static_cast<wchar_t>(b) : static_cast<wchar_t>(Cp437Glyph(b)));
  }
  return wide;
}

std::wstring SystemName(const std::string& dosName) {
  const std::wstring wide = WideName(dosName);
  // Room is left for the 8.3 name a directory's own files may add.
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return wide;
  std::wstring full(need, L'\0');
  // The first call's size counts the closing NUL, this length does not; n >= need means the path
  // no longer fits.
  const DWORD n = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (n == 0 || n >= need) return wide;
  full.resize(n);
  // \\srv\pub\x becomes \\?\UNC\srv\pub\x.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // a share
  return L"\\\\?\\" + full;
}

bool DosNameOf(const std::wstring& wide, std::string* dosName) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    if (w > 0 && w < 0x80) {
      out.push_back(static_cast<char>(w));
      continue;
    }
    const auto& upper = UpperHalf();
    const auto it = upper.find(w);
    // Leaves *dosName untouched, since it is written only after the whole name has mapped.
    if (it == upper.end()) return false;
    out.push_back(it->second);
  }
  *dosName = out;
  return true;
}
