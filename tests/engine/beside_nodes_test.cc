// The database beside the BBS's nodes: a journal the database has outgrown
// is left; a node that changes the database, or takes up one of its files,
// right before one of the open's or the close's writes keeps what it wrote;
// the looks for other holders are made only where a write is due.
//
// Map: the fixture (three users, one index); the journal the database has
// outgrown; then, on POSIX, a node acting right before each write of the
// replay and before the close's write (the seam's action before a look);
// last, the count of the looks.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/fileblock.h"
#include "engine/status.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/index_entries.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kRecLen = 64;
constexpr int kKeyLen = 10;

std::string LE32(int32_t v) {
  std::string s;
  PutLE32(s, v);
  return s;
}

class BesideNodesTest : public EnginePoolTest {
 protected:
  // Three users, none freed; one index of one page.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EnginePoolTest::SetUp());
    db_.recLen = kRecLen;
    db_.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"MARY JONES"}, FixtureUser{"GONE USER"}};
    db_.firstFree = -1;
    db_.allocCount = 3;
    FixtureIndex ix;
    ix.keyLen = kKeyLen;
    ix.allocCount = 1;
    ix.pages = {FixturePage{1, 5, {IndexEntry(kKeyLen, 1), IndexEntry(kKeyLen, 2)}}};
    db_.indexes = {ix};
  }
  void WriteDb() {
    WriteFixtureDb(db_, dir_.file("allusers"));
    data0_ = Data();
  }
  std::string Data() const { return ReadFileBytes(dir_.file("allusers.DAT")); }
  std::string Dialog() const { return ReadFileBytes(dir_.file("allusers.DIA")); }
  bool DialogExists() const { return fs::exists(dir_.file("allusers.DIA")); }

  ScratchDir dir_;
  FixtureDb db_;
  Fileblock* fb_ = nullptr;
  std::string data0_;
};

// A journal's header images, compared with the counts on disk. One the
// database has outgrown (the nodes went on after it was written) is left
// with every file as it was, and the inspection shows the numbers; one in
// a node's own order is replayed, whatever the files' times say.
TEST_F(BesideNodesTest, AJournalTheDatabaseHasOutgrownIsLeftAndOneInANodesOrderIsReplayed) {
  enum class Times { Any, Equal, DatabaseNewer };
  struct Case {
    const char* name;
    int32_t diskAlloc, diskFree;
    int users;
    std::vector<std::pair<int32_t, int32_t>> images;  // AllocCount, FreeCount of each
    bool outgrown;
    Times times;
    // The numbers the comparison shows.
    int32_t maxAlloc, minFree;
    int64_t records, allowed;
  };
  const Case cases[] = {
      {"a node appended after it: AllocCount above every image", 4, 0, 4, {{2, 0}, {3, 0}}, true,
       Times::Any, 3, 0, 5, 4},
      {"nodes took freed records after it: FreeCount more than one below every image", 3, 0, 3,
       {{3, 2}, {3, 3}}, true, Times::Any, 3, 2, 4, 4},
      {"a node appended records and never wrote its header: more records than the images allow", 3, 0,
       4, {{3, 0}}, true, Times::Any, 3, 0, 5, 4},
      {"the node's own order: a free journalled before the header", 3, 0, 3, {{3, 1}}, false, Times::Any, 3,
       1, 4, 4},
      {"the node's own order: a record written and journalled before the header", 3, 0, 4, {{4, 0}},
       false, Times::Any, 4, 0, 5, 5},
      {"the node's own order, the files of equal times", 3, 0, 3, {{3, 1}}, false, Times::Equal, 3, 1, 4,
       4},
      {"the node's own order, the database restored by cp after it", 3, 0, 3, {{3, 1}}, false,
       Times::DatabaseNewer, 3, 1, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.indexes[0].allocCount = 1;
    db_.indexes[0].freeCount = 0;
    db_.users.resize(static_cast<std::size_t>(c.users), FixtureUser{"NEW CALLER"});
    db_.allocCount = c.diskAlloc;
    db_.freeCount = c.diskFree;
    WriteDb();
    DialogBuilder d;
    for (const auto& [alloc, free] : c.images) d.Header(0, HeaderImage(-1, free, alloc, kRecLen, 1, 0, 0), -2);
    d.End();
    WriteFileBytes(dir_.file("allusers.DIA"), d.bytes);
    switch (c.times) {
      case Times::Any:
        break;
      case Times::Equal:
        for (const char* f : {"allusers.DAT", "allusers.IX", "allusers.DIA"}) SetFileAgeDays(dir_.file(f), 2);
        fs::last_write_time(dir_.file("allusers.DIA"), fs::last_write_time(dir_.file("allusers.DAT")));
        break;
      case Times::DatabaseNewer:
        SetFileAgeDays(dir_.file("allusers.DIA"), 2);
        break;
    }

    FileblockInspection in;
    Fileblock* inspected = nullptr;
    InspectFileblock("allusers", INT32_MIN, INT32_MAX, &in, inspected);
    const DialogComparison& cmp = in.Dialog.Comparison;
    EXPECT_TRUE(cmp.Compared);
    EXPECT_EQ(cmp.Outgrown, c.outgrown);
    EXPECT_EQ(cmp.Key, 0);
    EXPECT_EQ(cmp.AllocCount, c.diskAlloc);
    EXPECT_EQ(cmp.FreeCount, c.diskFree);
    EXPECT_EQ(cmp.MaxImageAllocCount, c.maxAlloc);
    EXPECT_EQ(cmp.MinImageFreeCount, c.minFree);
    EXPECT_EQ(cmp.Records, c.records);
    EXPECT_EQ(cmp.RecordsAllowed, c.allowed);
    EXPECT_EQ(in.OpenError, 0);
    CloseInspectedFileblock(inspected);

    FaultReset();
    OpenFileblock(fb_, "allusers");
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(FileblockLeftToOthers(*fb_), c.outgrown ? LeftToOthers::Outgrown : LeftToOthers::No);
    CloseFileblock(fb_);
    EXPECT_TRUE(EngineOk) << EngineError;
    if (c.outgrown) {
      EXPECT_EQ(FaultCallCount(DosService::Write), 0);
      EXPECT_EQ(Data(), data0_);
      EXPECT_EQ(Dialog(), d.bytes);
    } else {
      EXPECT_FALSE(DialogExists());
      EXPECT_EQ(Data().substr(8, 4), LE32(c.images.back().first));
    }
  }
}

// The same for an index whose header the journal writes: a node allocated
// a page after it (AllocCount 2 on disk, 1 in the image). The index file's
// rows are not counted: its indexes share them.
TEST_F(BesideNodesTest, AJournalAnIndexHasOutgrownIsLeft) {
  db_.indexes[0].allocCount = 2;
  WriteDb();
  const std::string index0 = ReadFileBytes(dir_.file("allusers.IX"));
  DialogBuilder d;
  d.Header(1, HeaderImage(0, 0, 1, PageRecLen(kKeyLen), 0, 0, 0), -2).End();
  WriteFileBytes(dir_.file("allusers.DIA"), d.bytes);

  FileblockInspection in;
  Fileblock* inspected = nullptr;
  InspectFileblock("allusers", INT32_MIN, INT32_MAX, &in, inspected);
  const DialogComparison& cmp = in.Dialog.Comparison;
  EXPECT_TRUE(cmp.Outgrown);
  EXPECT_EQ(cmp.Key, 1);
  EXPECT_EQ(cmp.AllocCount, 2);
  EXPECT_EQ(cmp.MaxImageAllocCount, 1);
  EXPECT_EQ(cmp.Records, -1);
  CloseInspectedFileblock(inspected);

  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(FileblockLeftToOthers(*fb_), LeftToOthers::Outgrown);
  CloseFileblock(fb_);
  EXPECT_EQ(ReadFileBytes(dir_.file("allusers.IX")), index0);
  EXPECT_EQ(Dialog(), d.bytes);
  EXPECT_EQ(Data(), data0_);
}

#ifndef _WIN32

// Another program's whole-file write lock on one of the files, through an
// open of this process's own (its second open proves nothing by itself).
class NodeLock {
 public:
  explicit NodeLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock region = {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    locked_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &region) == 0;
  }
  ~NodeLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

void PatchFile(const std::string& path, int32_t at, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

void AppendFile(const std::string& path, const std::string& bytes) {
  WriteFileBytes(path, ReadFileBytes(path) + bytes);
}

// The journal a node leaves when it freed record 3 and stopped before its
// header reached the data file: a header record (with the link) and the
// end record. Its open looks at the holders of the three files (data,
// index, journal) before each write: 1 the open's own look, 2 the link, 3
// the header (the data header's flush after the end record owes nothing
// then), 4 the cut, 5 the removal.
std::string FreeingJournal() {
  DialogBuilder d;
  d.Header(0, HeaderImage(3, 1, 3, kRecLen, 1, 0, 0), -1).End();
  return d.bytes;
}
constexpr int kFilesLooked = 3;
long FirstLookOf(int write) { return static_cast<long>(write - 1) * kFilesLooked + 1; }

// A node acts right before one of the replay's writes (the seam runs its
// action just before the look that comes first): it appends a caller (the
// data header's AllocCount 3 -> 4), keeping the data file open or letting
// go, writes a record into the journal, or takes the journal up. What it
// wrote stays; the replay stops where it stands and leaves the journal.
TEST_F(BesideNodesTest, ANodeThatActsRightBeforeAWriteOfTheReplayKeepsWhatItWrote) {
  enum class Node { AppendsCaller, AppendsCallerAndHolds, WritesJournal, HoldsJournal, ReplacesJournal };
  struct Case {
    const char* name;
    int write;  // 2 link, 3 header, 4 cut, 5 removal
    Node node;
    LeftToOthers left;
    bool linked;  // the link into record 3 was written before the stop
  };
  const Case cases[] = {
      {"at the link, a node appends a caller and holds the data file", 2, Node::AppendsCallerAndHolds,
       LeftToOthers::Stopped, false},
      {"at the header, a node appends a caller and lets go", 3, Node::AppendsCaller,
       LeftToOthers::HeaderChanged, true},
      {"at the header, a node appends a caller and holds the data file", 3, Node::AppendsCallerAndHolds,
       LeftToOthers::Stopped, true},
      {"at the cut, a node writes a record into the journal", 4, Node::WritesJournal, LeftToOthers::Stopped,
       true},
      {"at the cut, a node holds the journal", 4, Node::HoldsJournal, LeftToOthers::Stopped, true},
      {"at the removal, a node writes a record into the emptied journal", 5, Node::WritesJournal,
       LeftToOthers::Stopped, true},
      {"at the removal, a node holds the journal", 5, Node::HoldsJournal, LeftToOthers::Stopped, true},
      {"at the removal, a node has put a journal of its own in its place", 5, Node::ReplacesJournal,
       LeftToOthers::Stopped, true},
  };
  const std::string nodesRecord = [] {
    DialogBuilder d;
    d.Header(0, HeaderImage(-1, 0, 4, kRecLen, 1, 0, 0), -2);
    return d.bytes.substr(1);  // behind the filler
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb();
    WriteFileBytes(dir_.file("allusers.DIA"), FreeingJournal());
    std::unique_ptr<NodeLock> hold;
    std::string dataByNode;
    std::string journalByNode;
    bool acted = false;
    FaultReset();
    FaultBeforeCall(DosService::Holders, FirstLookOf(c.write), [&] {
      acted = true;
      const std::string dat = dir_.file("allusers.DAT");
      const std::string dia = dir_.file("allusers.DIA");
      switch (c.node) {
        case Node::AppendsCaller:
        case Node::AppendsCallerAndHolds:
          PatchFile(dat, 8, LE32(4));
          if (c.node == Node::AppendsCallerAndHolds) hold = std::make_unique<NodeLock>(dat);
          break;
        case Node::WritesJournal:
          AppendFile(dia, nodesRecord);
          break;
        case Node::HoldsJournal:
          hold = std::make_unique<NodeLock>(dia);
          break;
        case Node::ReplacesJournal:
          fs::remove(dia);
          WriteFileBytes(dia, std::string(1, '\x1A') + nodesRecord);
          break;
      }
      dataByNode = Data();
      journalByNode = Dialog();
    });
    OpenFileblock(fb_, "allusers");
    ASSERT_TRUE(EngineOk) << EngineError;
    ASSERT_TRUE(acted);
    if (hold) {
      EXPECT_TRUE(hold->locked());
    }
    EXPECT_EQ(FileblockLeftToOthers(*fb_), c.left);
    const long writes = FaultCallCount(DosService::Write);
    LeftToOthers left = LeftToOthers::No;
    CloseFileblock(fb_, &left);
    EXPECT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(FaultCallCount(DosService::Write), writes) << "the close wrote";
    const std::string data = Data();
    // The node's header (the cut and the removal come after the replay's
    // own header, which the node's then holds).
    EXPECT_EQ(data.substr(0, 21), dataByNode.substr(0, 21));
    if (c.write <= 3) {
      EXPECT_EQ(data.substr(8, 4), LE32(4));
    }
    EXPECT_EQ(data.substr(3 * kRecLen, 4), c.linked ? LE32(-1) : data0_.substr(3 * kRecLen, 4));
    ASSERT_TRUE(DialogExists());
    EXPECT_EQ(Dialog(), journalByNode);
    hold.reset();
  }
}

// The close's write of a header it owes (junk in the key count's upper
// bytes), with a node acting right before it: one that appended a caller
// and let go, or one that still holds the data file. The node's header
// stays.
TEST_F(BesideNodesTest, ANodeThatActsRightBeforeTheClosesWriteKeepsWhatItWrote) {
  struct Case {
    const char* name;
    bool holds;
    LeftToOthers left;
  };
  const Case cases[] = {
      {"a node appends a caller and lets go", false, LeftToOthers::HeaderChanged},
      {"a node appends a caller and holds the data file", true, LeftToOthers::InUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb();
    PatchFile(dir_.file("allusers.DAT"), 17, "\x55\x66\x77");
    OpenFileblock(fb_, "allusers");
    ASSERT_TRUE(EngineOk) << EngineError;
    std::unique_ptr<NodeLock> hold;
    std::string byNode;
    FaultReset();
    // The index file is closed by then: the data file is the one looked at.
    FaultBeforeCall(DosService::Holders, 1, [&] {
      PatchFile(dir_.file("allusers.DAT"), 8, LE32(4));
      if (c.holds) hold = std::make_unique<NodeLock>(dir_.file("allusers.DAT"));
      byNode = Data();
    });
    LeftToOthers left = LeftToOthers::No;
    CloseFileblock(fb_, &left);
    EXPECT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(FaultCallCount(DosService::Write), 0);
    EXPECT_EQ(Data(), byNode);
    hold.reset();
  }
}

#endif  // _WIN32

// The looks at the holders are made only where a write is due: none for
// an open without a journal nor for a close that owes nothing; one per
// open file before each write otherwise.
TEST_F(BesideNodesTest, TheHoldersAreLookedAtOnlyWhereAWriteIsDue) {
  struct Case {
    const char* name;
    bool journal;
    bool owed;  // the close owes the header
    long openLooks, closeLooks;
  };
  const Case cases[] = {
      {"nothing to replay, nothing owed", false, false, 0, 0},
      {"nothing to replay, a header owed at the close (the data file alone open then)", false, true, 0, 1},
      // The open's own look, the link, the header, the cut, the removal;
      // the close then owes nothing.
      {"a journal to replay", true, false, 5 * 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb();
    if (c.owed) {
      std::string data = Data();
      data[17] = '\x55';
      WriteFileBytes(dir_.file("allusers.DAT"), data);
    }
    if (c.journal) {
      DialogBuilder d;
      d.Header(0, HeaderImage(3, 1, 3, kRecLen, 1, 0, 0), -1).End();
      WriteFileBytes(dir_.file("allusers.DIA"), d.bytes);
    }
    FaultReset();
    OpenFileblock(fb_, "allusers");
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(FaultCallCount(DosService::Holders), c.openLooks);
    FaultReset();
    CloseFileblock(fb_);
    EXPECT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(FaultCallCount(DosService::Holders), c.closeLooks);
  }
}

}  // namespace
