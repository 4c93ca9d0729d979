// What the line reader and the appender share: the pending I/O error, the
// block size, the end mark and the open of a text file. Not an interface:
// only platform/text_reader.cc and platform/text_append.cc include it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos_file.h"
#include "platform/text_file.h"

namespace text_shared {

// One DOS transfer: the largest count a single call moves, kept a multiple
// of 16.
constexpr std::size_t kBlock = 65520;
constexpr char kCtrlZ = 0x1A;

// Keeps the first failure: it explains the ones that follow it.
void Fail(int code);

// A file variable reused while still open is closed first, so that no
// handle leaks and no written text is lost.
void CloseIfOpen(TextFile& f);

// Which spelling of the name's last part an open takes: as spelled only, or
// any (DosOpen's).
enum class Spelling { Any, AsSpelled };

bool OpenWith(Spelling spelling, TextFile& f, const std::string& dosName, uint8_t mode,
              DosLinks links);

}  // namespace text_shared
