#include "platform/win32/names.h"

#include <map>

#include "platform/cp437.h"

namespace {

// The upper half of code page 437, from UTF-16 back to its byte.
const std::map<wchar_t, char>& UpperHalf() {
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
    if (it == upper.end()) return false;
    out.push_back(it->second);
  }
  *dosName = out;
  return true;
}
