// The dialog-file replay: a small sound database with the input as its
// journal, opened in normal mode. An open that refuses the record length
// first leaves every file as it was. The open either succeeds, and then the
// journal is gone (or, one the database has outgrown, left with every file
// as it was) and the Fileblock closes cleanly, or fails and leaves the
// journal, the data file and the index file as they were; a second open
// then works or fails cleanly too. No
// replay makes the data file longer, nor the index file longer by more rows
// than the journal has page records.
//
// The database: record length 64, five users, one index of key length 10
// with page 1 in use (fuzz/corpus/dialog/*.desc describe the same one).
#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "engine/pagestack.h"
#include "fuzz/fuzz_support.h"
#include "tests/seam/controls.h"
#include "tools/fixture/fixture.h"

namespace {

FixtureDb SoundDatabase() {
  FixtureDb db;
  db.recLen = 64;
  db.firstFree = -1;
  db.allocCount = 5;
  for (const char* n : {"SYSOP", "JOHN SMITH", "MARY JONES", "ANN LEE", "OLD USER"}) {
    db.users.push_back(FixtureUser{n});
  }
  FixtureIndex index;
  index.keyLen = 10;
  index.allocCount = 1;
  index.pages.push_back(FixturePage{1, 0, {std::string(19, 'A'), std::string(19, 'B')}});
  db.indexes.push_back(index);
  return db;
}

bool Exists(const char* name) { return access(name, F_OK) == 0; }

// A file's bytes, as far as a bounded replay can have made it.
std::string Bytes(const char* name) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(name, ec);
  return ec ? std::string() : fuzz::ReadHostPrefix(name, std::min<std::uintmax_t>(size, 1u << 22));
}

// No page buffer may stay owned once its Fileblock is closed.
void RequireFreePool() {
  PageBuffer* b = PagestackHead;
  for (int i = 0; i < PagestackCount; ++i) {
    fuzz::Require(b->Owner == nullptr, "a page buffer still owned after the close");
    b = b->NextBuffer;
  }
  fuzz::Require(b == PagestackHead, "the page ring is broken");
}

// Opens and closes the database once. True when the open succeeded.
// A journal the database has outgrown is left, with every file as it was.
bool OpenAndClose(int32_t heapBaseline) {
  const std::string data = Bytes("allusers.DAT");
  const std::string index = Bytes("allusers.IX");
  const std::string journal = Bytes("allusers.DIA");
  Fileblock* fb = nullptr;
  OpenFileblock(fb, "allusers");
  if (!EngineOk) {
    fuzz::Require(fb == nullptr, "a failed open left the variable set");
    RequireFreePool();
    fuzz::RequireClean(heapBaseline);
    return false;
  }
  const bool outgrown = FileblockLeftToOthers(*fb) == LeftToOthers::Outgrown;
  fuzz::Require(FileblockLeftToOthers(*fb) == LeftToOthers::No || outgrown,
                "an open with no other program beside it left the database to one");
  if (outgrown) {
    fuzz::Require(Bytes("allusers.DIA") == journal && Bytes("allusers.DAT") == data &&
                      Bytes("allusers.IX") == index,
                  "a journal the database has outgrown was applied");
  } else {
    fuzz::Require(!Exists("allusers.DIA"), "a normal-mode open left the journal");
  }
  CloseFileblock(fb);
  fuzz::Require(EngineOk, "the close failed");
  fuzz::Require(fb == nullptr, "the close left the variable set");
  RequireFreePool();
  fuzz::RequireClean(heapBaseline);
  const std::string dat = fuzz::ReadHostPrefix("allusers.DAT", 6 * 64);
  fuzz::Require(dat.size() == 6 * 64 && dat[20] == 0, "a clean close marked the index suspect");
  return true;
}

// A replay writes a header into record 0 and links into the first four
// bytes of freed records: the users' names stay whatever the journal holds,
// and the file keeps its length.
void RequireNamesKept(const std::string& original) {
  const std::string now = fuzz::ReadHostPrefix("allusers.DAT", original.size());
  fuzz::Require(now.size() == original.size(), "the data file lost records");
  fuzz::Require(std::filesystem::file_size("allusers.DAT") == original.size(),
                "the data file grew");
  for (std::size_t rec = 1; rec * 64 < original.size(); ++rec) {
    fuzz::Require(now.compare(rec * 64 + 4, 60, original, rec * 64 + 4, 60) == 0,
                  "a user record's name was overwritten");
  }
}

// Each page record (at least 24 bytes with this index) may add one row of
// 1184 bytes to the two the index file has.
void RequireIndexBounded(std::size_t journalSize) {
  constexpr std::size_t kRowLen = 1184;
  const std::size_t rows = 2 + journalSize / 24;
  fuzz::Require(std::filesystem::file_size("allusers.IX") <= rows * kRowLen,
                "a replay wrote a page the journal could not have allocated");
}

// An open that cannot use records of 64 bytes refuses the database before
// its journal is looked at: nothing on disk changes.
void RequireRefusedUntouched(int32_t heapBaseline, const std::string& data,
                             const std::string& index, const std::string& journal) {
  Fileblock* fb = nullptr;
  OpenFileblockWithin(fb, "allusers", 65, 4870);
  fuzz::Require(!EngineOk && EngineError == kErrRecLen, "a refused record length was opened");
  fuzz::Require(fb == nullptr, "a refused open left the variable set");
  fuzz::RequireClean(heapBaseline);
  fuzz::Require(fuzz::ReadHostPrefix("allusers.DAT", data.size() + 1) == data &&
                    fuzz::ReadHostPrefix("allusers.IX", index.size() + 1) == index &&
                    fuzz::ReadHostPrefix("allusers.DIA", journal.size() + 1) == journal,
                "a refused open changed the database");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::EnterScratch();
  static const FixtureDb db = SoundDatabase();
  static const int32_t heapBaseline = [] {
    EngineInit(false);
    AllocPagestack(10000);
    fuzz::Require(EngineOk, "no page pool");
    return HeapLiveBytes();
  }();
  WriteFixtureDb(db, "allusers");
  fuzz::WriteHostFile("allusers.DIA", data, size);
  const std::string journal(reinterpret_cast<const char*>(data), size);

  static const std::string original = BuildDataFile(db);
  static const std::string originalIndex = BuildIndexFile(db);
  RequireRefusedUntouched(heapBaseline, original, originalIndex, journal);
  const bool opened = OpenAndClose(heapBaseline);
  RequireNamesKept(original);
  RequireIndexBounded(size);
  if (!opened) {
    // A journal that cannot be replayed stays for the next attempt, and is
    // refused before anything of it is applied: the database is as it was.
    fuzz::Require(fuzz::ReadHostPrefix("allusers.DIA", size + 1) == journal,
                  "a failed replay changed the journal");
    fuzz::Require(fuzz::ReadHostPrefix("allusers.DAT", original.size() + 1) == original &&
                      fuzz::ReadHostPrefix("allusers.IX", originalIndex.size() + 1) == originalIndex,
                  "a refused journal was applied in part");
  }
  OpenAndClose(heapBaseline);
  RequireNamesKept(original);
  return 0;
}
