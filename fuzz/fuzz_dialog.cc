// The dialog-file replay: a small sound database with the input as its
// journal, opened in normal mode. The open either succeeds, and then the
// journal is gone and the Fileblock closes cleanly, or fails and leaves the
// journal as it was; a second open then works or fails cleanly too.
//
// The database: record length 64, five users, one index of key length 10
// with page 1 in use (fuzz/corpus/dialog/*.desc describe the same one).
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
bool OpenAndClose(int32_t heapBaseline) {
  Fileblock* fb = nullptr;
  OpenFileblock(fb, "allusers");
  if (!EngineOk) {
    fuzz::Require(fb == nullptr, "a failed open left the variable set");
    RequireFreePool();
    fuzz::RequireClean(heapBaseline);
    return false;
  }
  fuzz::Require(!Exists("allusers.DIA"), "a normal-mode open left the journal");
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
// bytes of freed records: the users' names stay whatever the journal holds.
void RequireNamesKept(const std::string& original) {
  const std::string now = fuzz::ReadHostPrefix("allusers.DAT", original.size());
  fuzz::Require(now.size() == original.size(), "the data file lost records");
  for (std::size_t rec = 1; rec * 64 < original.size(); ++rec) {
    fuzz::Require(now.compare(rec * 64 + 4, 60, original, rec * 64 + 4, 60) == 0,
                  "a user record's name was overwritten");
  }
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
  const bool opened = OpenAndClose(heapBaseline);
  RequireNamesKept(original);
  if (!opened) {
    // A journal that cannot be replayed stays for the next attempt.
    fuzz::Require(fuzz::ReadHostPrefix("allusers.DIA", size + 1) == journal,
                  "a failed replay changed the journal");
  }
  OpenAndClose(heapBaseline);
  RequireNamesKept(original);
  return 0;
}
