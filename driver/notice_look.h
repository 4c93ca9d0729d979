// The one look at what a notice's name finds on disk, for the run and the
// check alike: it opens each spelling the way the run's act would, and
// writes nothing.
#pragma once
#include <cstdint>
#include <string>

#include "driver/config.h"
#include "driver/notice_rule.h"
#include "platform/text_file.h"

// Every directory entry, whatever its attributes: read-only, hidden, system,
// volume label, directory and archive.
constexpr uint8_t kAllEntries = 0x3F;
// A directory search that need not look at each entry's attributes.
constexpr bool kNamesOnly = false;

// What the notice of `userNumber` finds now. Each spelling is opened for
// reading and writing, as spelled, links refused, and looked at through
// that open (its date, its names, what an append keeps of it); a spelling
// that does not open so is looked at by its name. `own` gets the open file
// of the notice's own name when that is the one spelling there and it
// opened: the act that follows takes it or closes it. Every other file is
// closed again.
NoticeState LookAtNotice(const RunConfig& config, int32_t userNumber, TextFile& own);

// Today's date as MM-DD-YYYY.
std::string TodayText();
