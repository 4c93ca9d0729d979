// The rule of a notice's fate, from what its name finds on disk: each state
// and the fate the run acts on and the check reports.
#include "driver/notice_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Differs from kOther in case only. Targets and stale names are compared exactly, so a decision
// that picks the wrong one of the two spellings fails the case.
const std::string kPath = "USERS\\USER5.BBS";
const std::string kOther = "USERS\\user5.bbs";

// A spelling the name finds: a writable file of today with text, unless the
// case says otherwise.
struct Spelled {
  std::string name = kPath;
  bool today = true;
  // Any value but 0 stands for a file with text here; the cases set 0 for one that holds nothing.
  int32_t held = -1;
  // The count takes in the name itself, so 2 means that one other name shares the bytes.
  int64_t links = 1;
  bool link = false, exists = true, directory = false, regular = true, readOnly = false, writable = true;
};

// A field added to Spelled must be copied here as well, or the cases that set it test nothing.
NoticeFile FileOf(const Spelled& s) {
  NoticeFile f;
  f.DosName = s.name;
  f.Today = s.today;
  f.Held = s.held;
  f.Writable = s.writable;
  f.Info.Link = s.link;
  f.Info.Exists = s.exists;
  f.Info.Directory = s.directory;
  f.Info.Regular = s.regular;
  f.Info.ReadOnly = s.readOnly;
  f.Info.Links = s.links;
  return f;
}

// Only the day and the name change: the file still holds text, has one link and may be written.
Spelled Yesterday(const std::string& name = kPath) {
  Spelled s;
  s.name = name;
  s.today = false;
  return s;
}

TEST(NoticeRuleTest, DecideNoticeGivesEachStateItsFate) {
  struct Case {
    const char* what;
    std::vector<Spelled> files;
    bool dirWritable;
    NoticeFate fate;
    std::vector<std::string> stale;
    std::string target;
    std::string why;  // its start, for a lost notice
    bool dirFound = true;
    int fileLimit = 0;
  };
  Spelled emptyToday;
  emptyToday.held = 0;
  Spelled emptyTodayLinked = emptyToday;
  emptyTodayLinked.links = 2;
  Spelled yesterdayLinked = Yesterday();
  yesterdayLinked.links = 2;
  Spelled otherEmptyYesterday = Yesterday(kOther);
  otherEmptyYesterday.held = 0;
  Spelled otherEmptyYesterdayLinked = otherEmptyYesterday;
  otherEmptyYesterdayLinked.links = 2;
  Spelled otherToday;
  otherToday.name = kOther;
  Spelled otherTodayEmpty = otherToday;
  otherTodayEmpty.held = 0;
  Spelled link;
  link.link = true;
  link.exists = false;
  Spelled readOnly = Yesterday(kOther);
  readOnly.readOnly = true;
  Spelled directory;
  directory.directory = true;
  directory.regular = false;
  Spelled pipe;
  pipe.regular = false;
  Spelled notOurs;
  notOurs.writable = false;
  Spelled gone;
  gone.exists = false;

  const Case cases[] = {
      {"nothing there", {}, true, NoticeFate::Fresh, {}, "", ""},
      {"nothing there, the directory not writable", {}, false, NoticeFate::Lost, {}, "",
       "this account may not create files in its directory"},
      {"the directory missing", {}, true, NoticeFate::Lost, {}, "", "its directory is missing", false},
      {"an open-file limit that leaves no handle", {Spelled{}}, true, NoticeFate::Lost, {}, "",
       "the open-file limit (ulimit -n) of 8", true, 8},
      {"an open-file limit with room", {Spelled{}}, true, NoticeFate::Append, {}, kPath, "", true, 9},
      {"today's with text", {Spelled{}}, true, NoticeFate::Append, {}, kPath, ""},
      {"today's holding nothing", {emptyToday}, true, NoticeFate::Fresh, {}, kPath, ""},
      {"today's holding nothing, another name sharing it", {emptyTodayLinked}, true, NoticeFate::Fresh, {kPath}, "",
       ""},
      {"today's holding nothing, another name sharing it, undeletable", {emptyTodayLinked}, false, NoticeFate::Lost,
       {}, "", "it holds nothing, cannot be deleted"},
      {"yesterday's, its own name only", {Yesterday()}, true, NoticeFate::Restart, {}, kPath, ""},
      {"yesterday's, another name sharing it", {yesterdayLinked}, true, NoticeFate::Restart, {kPath}, "", ""},
      {"yesterday's under another spelling", {Yesterday(kOther)}, true, NoticeFate::Restart, {kOther}, "", ""},
      {"yesterday's own, today's other", {Yesterday(), otherToday}, true, NoticeFate::Append, {kPath}, kOther, ""},
      {"yesterday's own, today's other holding nothing", {Yesterday(), otherTodayEmpty}, true, NoticeFate::Restart,
       {kPath}, kOther, ""},
      {"yesterday's, undeletable, with text", {Yesterday(kOther)}, false, NoticeFate::Append, {}, kOther, ""},
      {"yesterday's, undeletable, holding nothing", {otherEmptyYesterday}, false, NoticeFate::Restart, {}, kOther,
       ""},
      {"yesterday's, undeletable, holding nothing, another name sharing it", {otherEmptyYesterdayLinked}, false,
       NoticeFate::Lost, {}, "", "it is of an earlier day, cannot be deleted"},
      {"yesterday's own, then a read-only other", {Yesterday(), readOnly}, true, NoticeFate::Lost, {}, "",
       "it is read-only"},
      {"a symbolic link", {link}, true, NoticeFate::Lost, {}, "", "it is a symbolic link"},
      {"a directory", {directory}, true, NoticeFate::Lost, {}, "", "it is a directory"},
      {"a pipe", {pipe}, true, NoticeFate::Lost, {}, "", "it is not a file"},
      {"another account's", {notOurs}, true, NoticeFate::Lost, {}, "", "this account may not write it"},
      {"gone since the directory was read", {gone}, true, NoticeFate::Lost, {}, "", "it cannot be found again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NoticeState state;
    state.Path = kPath;
    state.DirFound = c.dirFound;
    state.DirWritable = c.dirWritable;
    state.FileLimit = c.fileLimit;
    for (const Spelled& s : c.files) state.Files.push_back(FileOf(s));
    const NoticeDecision d = DecideNotice(state);
    EXPECT_EQ(d.Path, kPath);
    EXPECT_EQ(d.Fate, c.fate);
    EXPECT_EQ(d.Stale, c.stale);
    EXPECT_EQ(d.Target, c.target);
    EXPECT_EQ(d.Why.rfind(c.why, 0), 0u) << d.Why;
    EXPECT_EQ(d.Why.empty(), c.fate != NoticeFate::Lost) << d.Why;
  }
}

// What a later entry of the same run finds once a notice is written as
// decided: today's file holding its entry, the stale spellings gone.
TEST(NoticeRuleTest, AWrittenNoticeIsAppendedToByTheNextEntry) {
  // In turn these are decided as a new file, a restart in place, a new file replacing the stale
  // kOther, and an append to kOther with kPath stale. Spelled{kOther} sets the name only, so it is
  // today's file with text.
  const std::vector<std::vector<Spelled>> states = {
      {}, {Yesterday()}, {Yesterday(kOther)}, {Yesterday(), Spelled{kOther}}};
  for (const auto& files : states) {
    // The directory and the file limit keep NoticeState's own defaults, which must let a notice be
    // written or the ASSERT below ends the test.
    NoticeState state;
    state.Path = kPath;
    for (const Spelled& s : files) state.Files.push_back(FileOf(s));
    const NoticeDecision first = DecideNotice(state);
    ASSERT_NE(first.Fate, NoticeFate::Lost);
    // Changes the state in place; the second decision sees only what this call left there.
    NoticeWritten(first, &state);
    const NoticeDecision next = DecideNotice(state);
    EXPECT_EQ(next.Fate, NoticeFate::Append);
    EXPECT_TRUE(next.Stale.empty());
    // With nothing on disk the first target is empty and the next entry must find kPath; in the
    // last state both targets are kOther.
    EXPECT_EQ(next.Target, first.Target.empty() ? kPath : first.Target);
  }
}

}  // namespace
