// The read-only inspection: it must foresee exactly what the real open
// reports, and leave every file as it found it.
#include "engine/engine.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/fileblock.h"
#include "engine/lifecycle.h"
#include "engine/open_close.h"
#include "engine/open_list.h"
#include "engine/pagestack.h"
#include "engine/recovery.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/heap.h"
#include "tests/seam/controls.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/index_entries.h"
#include "tools/fixture/fixture.h"
#include "tests/support/test_env.h"

namespace {

// Used both for the database and for the header records of dialog files. The two have to agree,
// since a header record with another record length is refused with kErrRepair.
constexpr int32_t kRecLen = 64;
constexpr int kKeyLen = 10;

std::string Entry(int seed) { return IndexEntry(kKeyLen, seed); }

// Sets only the four fields these tests vary and passes zero for the rest. With firstFree 2 and
// freeCount 1 it describes a data file whose only free record is number 2.
std::string DataHeaderImage(int32_t firstFree, int32_t freeCount, int32_t recLen, int numKeys) {
  return HeaderImage(firstFree, freeCount, 0, recLen, numKeys, 0, 0);
}

class InspectTest : public EnginePoolTest {
 public:
  // Public because the case lambdas call it through a const InspectTest&. They live in classes
  // derived from this one, and C++ allows no protected access through a reference to the base.
  std::string File(const std::string& ext) const { return dir_.file("allusers." + ext); }

 protected:
  // The base that cases bend. Its users are data records 1 and 2 behind the header, and its index
  // has a single page in row 1 behind the header row, so row 2 is the first past the end of the
  // index file.
  static FixtureDb SoundDb() {
    FixtureDb db;
    db.recLen = kRecLen;
    db.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"MARY JONES"}};
    FixtureIndex ix;
    ix.keyLen = kKeyLen;
    ix.pages = {FixturePage{1, 5, {Entry(1), Entry(2)}}};
    db.indexes = {ix};
    return db;
  }

  ScratchDir dir_;
};

TEST_F(InspectTest, ForeseesWhatTheOpenReportsAndTouchesNothing) {
  // Writes page 2 of key 1, puts data record 2 on an empty free chain and closes with an end
  // record, so replaying it touches both files.
  const DialogBuilder complete =
      DialogBuilder().Page(1, 2, 9, {Entry(7)}).Header(0, DataHeaderImage(2, 1, kRecLen, 1), 0).End();
  // `shape` works on the description before anything is written, `after` on the finished files.
  // The one `expected` code is held against the inspection and against two real opens, so a row
  // cannot pass if they disagree.
  struct Case {
    const char* what;
    std::function<void(FixtureDb&)> shape;   // changes to the sound database
    std::string dialogFile;                  // "" for none
    std::function<void(const InspectTest&)> after;  // changes to the written files
    int16_t expected;                        // what the open reports; 0 when it opens
    // The defaults let every record length through, so only the rows that set these two can end in
    // kErrRecLen.
    int32_t minRecLen = INT32_MIN;           // the record lengths the caller takes
    int32_t maxRecLen = INT32_MAX;
  };
  // Returns the function that a row stores in `after`. The inner lambda copies the pointer `ext`,
  // which stays valid because the rows pass string literals.
  const auto readOnly = [](const char* ext) {
    return [ext](const InspectTest& t) { SetReadOnly(t.File(ext), true); };
  };
  // The name then exists but cannot be opened as a file, which must give the internal error and
  // not file-not-found.
  const auto replaceByDirectory = [](const char* ext) {
    return [ext](const InspectTest& t) {
      std::filesystem::remove(t.File(ext));
      std::filesystem::create_directory(t.File(ext));
    };
  };
  // Rows with two defects fix which is reported first. For dialog pages, each page record can add
  // one row to the index file: from a last row of 1, one record reaches row 2, and two reach row 3
  // in either order, while page 3 alone is out of reach.
  const Case cases[] = {
      {"sound", nullptr, "", nullptr, 0},
      {"no keys and no index file", [](FixtureDb& d) { d.indexes.clear(); }, "", nullptr, 0},
      {"missing data file", nullptr, "", [](const InspectTest& t) { std::filesystem::remove(t.File("DAT")); },
       kErrFileNotFound},
      {"missing index file", nullptr, "", [](const InspectTest& t) { std::filesystem::remove(t.File("IX")); },
       kErrIndexCorrupt},
      {"data header cut short", nullptr, "",
       [](const InspectTest& t) { WriteFileBytes(t.File("DAT"), std::string(20, '\0')); }, kErrRead},
      {"101 keys", [](FixtureDb& d) { d.numKeysOverride = 101; }, "", nullptr, kErrTooManyKeys},
      {"negative key count", [](FixtureDb& d) { d.numKeysOverride = -1; }, "", nullptr, kErrTooManyKeys},
      {"bad page record length", [](FixtureDb& d) { d.indexes[0].recLenOverride = 627; }, "", nullptr,
       kErrKeyLenPageSize},
      {"index marked suspect", [](FixtureDb& d) { d.indexSuspect = 1; }, "", nullptr, kErrIndexCorrupt},
      {"bad page record length comes before suspect",
       [](FixtureDb& d) {
         // Both defects at once: the suspect mark alone gives kErrIndexCorrupt, so the expected
         // code shows that page record lengths are judged first.
         d.indexSuspect = 1;
         d.indexes[0].recLenOverride = 627;
       },
       "", nullptr, kErrKeyLenPageSize},
      {"read-only data file", nullptr, "", readOnly("DAT"), kErrInternal},
      {"read-only data file with a short header", nullptr, "",
       [](const InspectTest& t) {
         // A 20-byte header alone gives kErrRead. With the read-only attribute added, the refused
         // write access has to win.
         WriteFileBytes(t.File("DAT"), std::string(20, '\0'));
         SetReadOnly(t.File("DAT"), true);
       },
       kErrInternal},
      {"read-only index file", nullptr, "", readOnly("IX"), kErrIndexCorrupt},
      {"read-only index file but 101 keys", [](FixtureDb& d) { d.numKeysOverride = 101; }, "", readOnly("IX"),
       kErrTooManyKeys},
      {"data file is a directory", nullptr, "", replaceByDirectory("DAT"), kErrInternal},
      {"complete dialog file", nullptr, complete.bytes, nullptr, 0},
      {"dialog file without its end record", nullptr, DialogBuilder().Page(1, 2, 9, {Entry(7)}).bytes, nullptr, 0},
      {"dialog file cut inside a record", nullptr,
       DialogBuilder().Page(1, 2, 9, {Entry(7)}).Raw(std::string("\xE8\x03\0\0\0", 5)).bytes, nullptr, 0},
      {"dialog file of length 0", nullptr, std::string(), [](const InspectTest& t) { WriteFileBytes(t.File("DIA"), ""); },
       0},
      {"dialog file with a kind of 63", nullptr, DialogBuilder().Raw(std::string("\x3F\0", 2)).bytes, nullptr,
       kErrRepair},
      {"dialog file page of a key the database lacks", nullptr, DialogBuilder().Page(2, 2, 9, {Entry(7)}).End().bytes,
       nullptr, kErrRepair},
      {"dialog file page in the header row", nullptr, DialogBuilder().Page(1, 0, 9, {Entry(7)}).End().bytes, nullptr,
       kErrRepair},
      {"dialog file header with another record length", nullptr,
       DialogBuilder().Header(0, DataHeaderImage(0, 0, kRecLen + 1, 1), kNoFreedHead).End().bytes, nullptr,
       kErrRepair},
      {"dialog file header that frees a unit past 2 GB", nullptr,
       DialogBuilder().Header(0, DataHeaderImage(0x7FFFFFF0, 1, kRecLen, 1), 0).End().bytes, nullptr, kErrRepair},
      {"refused record after a sound one", nullptr,
       DialogBuilder().Page(1, 2, 9, {Entry(7)}).Raw(std::string("\0\0", 2)).bytes, nullptr, kErrRepair},
      {"read-only dialog file", nullptr, complete.bytes, readOnly("DIA"), kErrInternal},
      {"dialog file is a directory", nullptr, "x", replaceByDirectory("DIA"), kErrInternal},
      {"suspect index with a dialog file", [](FixtureDb& d) { d.indexSuspect = 1; }, complete.bytes, nullptr,
       kErrIndexCorrupt},
      {"record length the caller cannot take", nullptr, complete.bytes, nullptr, kErrRecLen, kRecLen + 1,
       4870},
      {"record length the caller takes", nullptr, complete.bytes, nullptr, 0, kRecLen, kRecLen},
      {"refused record length comes after the suspect index", [](FixtureDb& d) { d.indexSuspect = 1; }, "",
       nullptr, kErrIndexCorrupt, 5, 10},
      {"dialog file page in the row past the index file's end", nullptr,
       DialogBuilder().Page(1, 2, 9, {Entry(7)}).End().bytes, nullptr, 0},
      {"dialog file page two rows past the end with one page record", nullptr,
       DialogBuilder().Page(1, 3, 9, {Entry(7)}).End().bytes, nullptr, kErrRepair},
      // Page 2 grows the index file by a row; page 4 lies past what two page
      // records reach. Refused whole, it is refused again by the retry.
      {"dialog file page in reach, then one out of reach", nullptr,
       DialogBuilder().Page(1, 2, 9, {Entry(7)}).Page(1, 4, 9, {Entry(8)}).End().bytes, nullptr, kErrRepair},
      {"dialog file pages two rows past the end, the farther first", nullptr,
       DialogBuilder().Page(1, 3, 9, {Entry(7)}).Page(1, 2, 9, {Entry(8)}).End().bytes, nullptr, 0},
      {"dialog file frees a page past the index file's end", nullptr,
       DialogBuilder()
           .Header(1, HeaderImage(9, 1, 0, PageRecLen(kKeyLen), 0, 0, 0), 0)
           .End()
           .bytes,
       nullptr, kErrRepair},
      {"dialog file frees a page an earlier record wrote past the end", nullptr,
       DialogBuilder()
           .Page(1, 2, 9, {Entry(7)})
           .Header(1, HeaderImage(2, 1, 0, PageRecLen(kKeyLen), 0, 0, 0), 0)
           .End()
           .bytes,
       nullptr, 0},
      {"dialog file frees a data record past the data file's end", nullptr,
       DialogBuilder().Header(0, DataHeaderImage(9, 1, kRecLen, 1), 0).End().bytes, nullptr, kErrRepair},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A read-only file must lose the attribute first where the host keeps it.
    for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
      SetReadOnly(e.path().string(), false);
      std::filesystem::remove_all(e.path());
    }
    // Built anew for each case, because the real opens at the end of a pass may replay the dialog
    // file and so change the data and index files.
    FixtureDb db = SoundDb();
    if (c.shape) c.shape(db);
    WriteFixtureDb(db, dir_.file("allusers"));
    // Empty bytes mean no dialog file at all, which is why the row for a file of length 0 creates
    // it in `after`.
    if (!c.dialogFile.empty()) WriteFileBytes(File("DIA"), c.dialogFile);
    if (c.after) c.after(*this);

    // Taken once the case is fully set up, so any difference later is the work of the inspection.
    const auto before = SnapshotTree(dir_.path());
    const int32_t heapBefore = HeapLiveBytes();
    FileblockInspection in;
    Fileblock* fb = nullptr;
    InspectFileblock("allusers", c.minRecLen, c.maxRecLen, &in, fb);
    EXPECT_EQ(in.OpenError, c.expected);
    // The foreseen error is handed over in OpenError only; the global status must still read as
    // success, even when the open would fail.
    EXPECT_TRUE(EngineOk);
    // A usable Fileblock comes back exactly when the open would succeed.
    EXPECT_EQ(fb != nullptr, c.expected == 0);
    if (fb != nullptr) {
      // What a run's lookup reads.
      uint8_t record[kRecLen];
      ReadRecord(*fb, 2, record);
      ASSERT_TRUE(EngineOk);
      // Byte 4 of the record holds the length of the name and the text starts at byte 5. In the
      // row with the complete dialog file this very record is freed by it, and the name must still
      // be readable.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 5, record[4]), "MARY JONES");
      // A Fileblock from the inspection has its own close, which also sets the pointer to null.
      CloseInspectedFileblock(fb);
    }
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(OpenFileblockList, nullptr);
    EXPECT_EQ(DosOpenHandleCount(), 0);
    // Holds for refused cases too: an inspection that stops halfway has to give back its handles
    // and memory by itself.
    EXPECT_EQ(HeapLiveBytes(), heapBefore);
    EXPECT_EQ(SnapshotTree(dir_.path()), before);

    // Side by side: the open itself, on the same files, and the run's retry
    // after it.
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      Fileblock* real = nullptr;
      OpenFileblockWithin(real, "allusers", c.minRecLen, c.maxRecLen);
      EXPECT_EQ(EngineOk ? 0 : EngineError, c.expected);
      if (real != nullptr) CloseFileblock(real);
    }
    ResetPlatformForTest();
  }
}

TEST_F(InspectTest, TellsWhatTheDialogFileHoldsAndHowItEnds) {
  // DialogBuilder starts its bytes with one filler byte. Cutting it off leaves the bare record, so
  // records can be joined freely behind a single filler.
  const std::string page = DialogBuilder().Page(1, 2, 9, {Entry(7), Entry(8)}).bytes.substr(1);
  const std::string header =
      DialogBuilder().Header(0, DataHeaderImage(0, 0, kRecLen, 1), kNoFreedHead).bytes.substr(1);
  const std::string end = DialogBuilder().End().bytes.substr(1);
  const std::string filler(1, '\x1A');
  struct Case {
    const char* what;
    std::string bytes;
    // Counts complete records without the end record: page, header and end give 2.
    int32_t records;
    // No two of these three flags are set together in the rows. A file that stops exactly between
    // two records sets none of them, since nothing is cut and nothing is refused.
    bool endRecord;
    bool cut;
    bool refused;
  };
  // A kind is two bytes, low byte first: CF 07 is 0x07CF = 1999. A lone E8 is half a kind word, so
  // it counts as cut short and not as an unknown kind, and the page before it still counts as one
  // complete record.
  const Case cases[] = {
      {"filler alone", filler, 0, false, false, false},
      {"empty file", "", 0, false, false, false},
      {"page, header, end", filler + page + header + end, 2, true, false, false},
      {"bytes behind the end record are not read", filler + page + end + "\x3F", 1, true, false, false},
      {"no end record", filler + page + header, 2, false, false, false},
      {"cut inside the header record", filler + page + header.substr(0, 20), 1, false, true, false},
      {"cut inside a kind word", filler + page + "\xE8", 1, false, true, false},
      {"a kind of 1999 after a page", filler + page + "\xCF\x07" + end, 1, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFixtureDb(SoundDb(), dir_.file("allusers"));
    WriteFileBytes(File("DIA"), c.bytes);
    FileblockInspection in;
    Fileblock* fb = nullptr;
    InspectFileblock("allusers", INT32_MIN, INT32_MAX, &in, fb);
    // A refused dialog file gives no Fileblock, so in the last row this close is handed a null
    // pointer and has to accept it.
    CloseInspectedFileblock(fb);
    // Found and Read hold for the empty file as well: a length of 0 is a dialog file without
    // records, not a missing one.
    EXPECT_TRUE(in.Dialog.Found);
    EXPECT_TRUE(in.Dialog.Read);
    EXPECT_EQ(in.Dialog.Size, static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(in.Dialog.CompleteRecords, c.records);
    EXPECT_EQ(in.Dialog.EndRecord, c.endRecord);
    EXPECT_EQ(in.Dialog.CutShort, c.cut);
    EXPECT_EQ(in.Dialog.Refused, c.refused);
    EXPECT_EQ(ReadFileBytes(File("DIA")), c.bytes);
  }
}

TEST_F(InspectTest, ReportsTheHeaderAlsoWhenTheOpenRefusesIt) {
  FixtureDb db = SoundDb();
  db.indexSuspect = 1;
  db.users.resize(5);
  WriteFixtureDb(db, dir_.file("allusers"));
  // With 64-byte records, six make 384 bytes and the tail brings the file to 388. Dividing by 64
  // gives 6 and drops the remainder.
  WriteFileBytes(File("DAT"), ReadFileBytes(File("DAT")) + "tail");  // a cut record
  FileblockInspection in;
  Fileblock* fb = nullptr;
  InspectFileblock("allusers", INT32_MIN, INT32_MAX, &in, fb);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(in.OpenError, kErrIndexCorrupt);
  // The suspect mark stops the open only after the header has been read, so its fields must be
  // filled in although no Fileblock is returned.
  EXPECT_TRUE(in.HeaderRead);
  EXPECT_EQ(in.RecLen, kRecLen);
  EXPECT_EQ(in.NumKeys, 1);
  EXPECT_EQ(in.IndexSuspect, 1);
  EXPECT_EQ(in.RecordCount, 6);  // the header and five users; the cut one does not count
  EXPECT_TRUE(in.DataFound);
  EXPECT_TRUE(in.IndexFound);
  EXPECT_FALSE(in.Dialog.Found);
  EXPECT_EQ(in.DataHostPath, "allusers.DAT");
}

// The inspection names the file the open would fail on for want of write
// access: the read-only attribute as the run emulates it (as root), and the
// host's own rules for an ordinary account.
TEST_F(InspectTest, NamesTheFileTheAccountMayNotWrite) {
  // `ext` picks the file made read-only and `role` is how the inspection must name it.
  struct Case {
    const char* what;
    const char* ext;
    FileRole role;
    int16_t expected;
  };
  const Case cases[] = {
      {"read-only data file", "DAT", FileRole::Data, kErrInternal},
      {"read-only index file", "IX", FileRole::Index, kErrIndexCorrupt},
      {"read-only dialog file", "DIA", FileRole::Dialog, kErrInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFixtureDb(SoundDb(), dir_.file("allusers"));
    // A dialog file with nothing but an end record, so that the dialog row has a file to protect.
    WriteFileBytes(File("DIA"), DialogBuilder().End().bytes);
    SetReadOnly(File(c.ext), true);
    FileblockInspection in;
    Fileblock* fb = nullptr;
    InspectFileblock("allusers", INT32_MIN, INT32_MAX, &in, fb);
    EXPECT_EQ(in.OpenError, c.expected);
    // The engine code is not enough to tell the file: a read-only data file and a read-only dialog
    // file both give kErrInternal.
    EXPECT_EQ(in.WriteRefused, c.role);
    EXPECT_EQ(in.WriteRefusedDos, kDosAccessDenied);
    EXPECT_EQ(fb, nullptr);
    // The open agrees.
    OpenFileblock(fb, "allusers");
    EXPECT_EQ(EngineOk ? 0 : EngineError, c.expected);
    // Lifted before the next pass writes the same files again.
    SetReadOnly(File(c.ext), false);
  }
  // Nothing to name when the file is missing, nor when the open succeeds.
  std::filesystem::remove(File("IX"));
  FileblockInspection in;
  Fileblock* fb = nullptr;
  InspectFileblock("allusers", INT32_MIN, INT32_MAX, &in, fb);
  // The same code as for a read-only index file, so WriteRefused is what separates a missing file
  // from one that may not be written.
  EXPECT_EQ(in.OpenError, kErrIndexCorrupt);
  EXPECT_EQ(in.WriteRefused, FileRole::None);
  WriteFixtureDb(SoundDb(), dir_.file("allusers"));
  // Uses the same `in` again, so the call has to replace the error left there by the inspection
  // before.
  InspectFileblock("allusers", INT32_MIN, INT32_MAX, &in, fb);
  EXPECT_EQ(in.OpenError, 0);
  EXPECT_EQ(in.WriteRefused, FileRole::None);
  CloseInspectedFileblock(fb);
}

#ifndef _WIN32
TEST_F(InspectTest, NamesTheDataFileAnOrdinaryAccountMayNotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become the ordinary account nobody";
  WriteFixtureDb(SoundDb(), dir_.file("allusers"));
  // Files of root's, readable by everyone and written by root alone.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(File("DAT").c_str(), 0644), 0);
  ASSERT_EQ(chmod(File("IX").c_str(), 0644), 0);
  // Root cannot get its rights back after setuid, so a child gives them up and the parent stays
  // root for the rest of the run.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The group has to change first, because after setuid the process may no longer set it. The
    // child leaves through _exit so that it runs neither the test framework's shutdown nor the
    // clean-up of the scratch directory it shares with the parent.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    FileblockInspection in;
    Fileblock* fb = nullptr;
    InspectFileblock("allusers", INT32_MIN, INT32_MAX, &in, fb);
    // A failed expectation in the child would not reach the parent's test result, so each check
    // has its own exit status, which the parent turns into a message.
    if (!in.HeaderRead) _exit(2);  // the data file must still be readable
    if (in.OpenError != kErrInternal) _exit(3);
    if (in.WriteRefused != FileRole::Data || in.WriteRefusedDos != kDosAccessDenied) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 77 means that the switch of account failed, so nothing was tested and the result is a
  // skip, not a failure.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this host cannot switch to the account nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: header unread, 3: another code, 4: no file named";
}
#endif

}  // namespace
