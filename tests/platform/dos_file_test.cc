#include "platform/dos_file.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#include <sys/time.h>
#endif

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "tests/seam/controls.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

int64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// The file's last write at local noon of the given day.
void SetLocalNoon(const std::string& path, int year, int month, int day) {
#ifdef _WIN32
  SYSTEMTIME local = {};
  local.wYear = static_cast<WORD>(year);
  local.wMonth = static_cast<WORD>(month);
  local.wDay = static_cast<WORD>(day);
  local.wHour = 12;
  SYSTEMTIME utc;
  FILETIME t;
  ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) && SystemTimeToFileTime(&utc, &t));
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(h, nullptr, &t, &t));
  CloseHandle(h);
#else
  struct tm noon = {};
  noon.tm_year = year - 1900;
  noon.tm_mon = month - 1;
  noon.tm_mday = day;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  struct timeval tv[2] = {{mktime(&noon), 0}, {mktime(&noon), 0}};
  ASSERT_EQ(utimes(path.c_str(), tv), 0);
#endif
}

class DosFileTest : public PlatformTest {
 protected:

  int16_t OpenOk(const std::string& name, uint8_t mode) {
    int16_t h = -1;
    EXPECT_EQ(DosOpen(name, mode, &h), kDosOk) << name;
    return h;
  }
  void WriteAll(int16_t h, const std::string& bytes) {
    uint16_t n = 0;
    ASSERT_EQ(DosWrite(h, bytes.data(), static_cast<uint16_t>(bytes.size()), &n), kDosOk);
    ASSERT_EQ(n, bytes.size());
  }
  std::string ReadUpTo(int16_t h, uint16_t count) {
    std::string buf(count, '\0');
    uint16_t got = 0;
    EXPECT_EQ(DosRead(h, buf.data(), count, &got), kDosOk);
    buf.resize(got);
    return buf;
  }
  int32_t Tell(int16_t h) {
    int32_t pos = -1;
    EXPECT_EQ(DosSeek(h, 0, kDosSeekCurrent, &pos), kDosOk);
    return pos;
  }

  ScratchDir dir;
};

TEST_F(DosFileTest, CreateWritesReadsBackAndEmptiesAnExistingFile) {
  WriteFileBytes(dir.file("old.dat"), "previous contents");
  int16_t h = -1;
  ASSERT_EQ(DosCreate("OLD.DAT", &h), kDosOk);  // found case-blind, cut to 0
  EXPECT_GE(h, kDosFirstHandle);
  EXPECT_EQ(SizeOf(dir.file("old.dat")), 0);
  WriteAll(h, "hello");
  ASSERT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosOk);
  EXPECT_EQ(ReadUpTo(h, 100), "hello");  // short at the end, no error
  EXPECT_EQ(ReadUpTo(h, 100), "");
  EXPECT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir.file("old.dat")), "hello");
  EXPECT_EQ(DosOpenHandleCount(), 0);
}

TEST_F(DosFileTest, CreateNewNeverTouchesAFileThatIsThere) {
  WriteFileBytes(dir.file("old.dat"), "previous contents");
  std::filesystem::create_directory(dir.file("sub"));
  int16_t h = -1;
  EXPECT_EQ(DosCreateNew("OLD.DAT", &h), kDosFileExists);  // any spelling
  EXPECT_EQ(DosCreateNew("Old.Dat", &h), kDosFileExists);
  EXPECT_EQ(DosCreateNew("sub", &h), kDosFileExists);
  EXPECT_EQ(ReadFileBytes(dir.file("old.dat")), "previous contents");
  ASSERT_EQ(DosCreateNew("NEW.DAT", &h), kDosOk);
  WriteAll(h, "fresh");
  EXPECT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir.file("NEW.DAT")), "fresh");
  EXPECT_EQ(DosCreateNew("missing\\NEW.DAT", &h), kDosPathNotFound);
}

TEST_F(DosFileTest, OpenTakesTheExactSpellingFirstAndAsSpelledOnlyThat) {
  WriteFileBytes(dir.file("lower.dat"), "lower");
  const struct {
    const char* name;
    bool asSpelled;
    std::string got;  // "": not found
  } cases[] = {
#ifdef _WIN32
      // The system's names are case-blind: every spelling is the file's.
      {"LOWER.DAT", false, "lower"}, {"LOWER.DAT", true, "lower"}, {"lower.dat", true, "lower"},
      {"NONE.DAT", false, ""},       {"NONE.DAT", true, ""},
  };
#else
      {"LOWER.DAT", false, "lower"}, {"LOWER.DAT", true, ""},     {"lower.dat", true, "lower"},
      {"BOTH.DAT", false, "upper"},  {"both.dat", false, "upper"},  // "BOTH.DAT" sorts first
      {"Both.dat", false, "mixed"},  {"both.dat", true, ""},        {"NONE.DAT", false, ""},
  };
  WriteFileBytes(dir.file("Both.dat"), "mixed");
  WriteFileBytes(dir.file("BOTH.DAT"), "upper");
#endif
  for (const auto& c : cases) {
    int16_t h = -1;
    const int rc = c.asSpelled ? DosOpenAsSpelled(c.name, kDosRead, &h) : DosOpen(c.name, kDosRead, &h);
    if (c.got.empty()) {
      EXPECT_EQ(rc, kDosFileNotFound) << c.name << c.asSpelled;
      continue;
    }
    ASSERT_EQ(rc, kDosOk) << c.name << c.asSpelled;
    EXPECT_EQ(ReadUpTo(h, 100), c.got) << c.name << c.asSpelled;
    EXPECT_EQ(DosClose(h), kDosOk);
  }
}

TEST_F(DosFileTest, SizeAndDateAtTheOpenServeOnlyUntilSomethingIsWritten) {
  WriteFileBytes(dir.file("a.dat"), "12345");
  SetFileAgeDays(dir.file("a.dat"), 3);
  const int16_t reader = OpenOk("A.DAT", kDosRead);
  const int16_t writer = OpenOk("A.DAT", kDosReadWrite);
  int32_t end = 0;
  ASSERT_EQ(DosSeek(reader, 0, kDosSeekEnd, &end), kDosOk);
  EXPECT_EQ(end, 5);
  // Written through another handle: the reader sees the new size and date.
  ASSERT_EQ(DosSeek(writer, 0, kDosSeekEnd, nullptr), kDosOk);
  WriteAll(writer, "678");
  ASSERT_EQ(DosSeek(reader, 0, kDosSeekEnd, &end), kDosOk);
  EXPECT_EQ(end, 8);
  int y = 0, m = 0, d = 0;
  ASSERT_EQ(DosGetFileDate(reader, &y, &m, &d), kDosOk);
  const std::time_t now = std::time(nullptr);
  std::tm today{};
#ifdef _WIN32
  localtime_s(&today, &now);
#else
  localtime_r(&now, &today);
#endif
  EXPECT_EQ(d, today.tm_mday);
  EXPECT_EQ(DosClose(reader), kDosOk);
  EXPECT_EQ(DosClose(writer), kDosOk);
}

TEST_F(DosFileTest, OpenAndCreateErrorCodes) {
  std::filesystem::create_directory(dir.file("adir"));
  WriteFileBytes(dir.file("ro.dat"), "keep");
  SetReadOnly(dir.file("ro.dat"), true);
#ifndef _WIN32
  mkfifo("pipe", 0666);
#endif
  struct Case {
    const char* name;
    uint8_t mode;
    int code;
  } cases[] = {
      {"missing.dat", kDosReadWrite, kDosFileNotFound},
      {"nodir\\x.dat", kDosReadWrite, kDosPathNotFound},
#ifdef _WIN32
      {"NUL", kDosRead, kDosAccessDenied},  // a device, not a file
#else
      {"C:\\x.dat", kDosRead, kDosPathNotFound},
      {"pipe", kDosRead, kDosAccessDenied},  // would hang if opened
#endif
      {"ro.dat", kDosWrite, kDosAccessDenied},
      {"ro.dat", kDosReadWrite, kDosAccessDenied},
      {"adir", kDosRead, kDosAccessDenied},
      {"adir", kDosReadWrite, kDosAccessDenied},
      {"ro.dat", 3, kDosInvalidAccess},
      {"ro.dat", 0x42, kDosInvalidAccess},
  };
  for (const Case& c : cases) {
    int16_t h = 99;
    EXPECT_EQ(DosOpen(c.name, c.mode, &h), c.code) << c.name << " mode " << int(c.mode);
    EXPECT_EQ(h, 99) << c.name;
  }
  EXPECT_EQ(DosOpenHandleCount(), 0);
  // Reading a read-only file is allowed.
  int16_t h = OpenOk("ro.dat", kDosRead);
  EXPECT_EQ(ReadUpTo(h, 10), "keep");

  int16_t c = 99;
  EXPECT_EQ(DosCreate("ro.dat", &c), kDosAccessDenied);
  EXPECT_EQ(DosCreate("adir", &c), kDosAccessDenied);
  EXPECT_EQ(DosCreate("nodir\\new.dat", &c), kDosPathNotFound);
  EXPECT_EQ(c, 99);
  EXPECT_EQ(ReadFileBytes(dir.file("ro.dat")), "keep");  // a refused create cuts nothing
}

TEST_F(DosFileTest, DeleteErrorCodes) {
  std::filesystem::create_directory(dir.file("adir"));
  WriteFileBytes(dir.file("ro.dat"), "keep");
  SetReadOnly(dir.file("ro.dat"), true);
  WriteFileBytes(dir.file("Gone.Dat"), "x");
  EXPECT_EQ(DosDelete("missing.dat"), kDosFileNotFound);
  EXPECT_EQ(DosDelete("nodir\\x.dat"), kDosPathNotFound);
  EXPECT_EQ(DosDelete("ro.dat"), kDosAccessDenied);
  EXPECT_EQ(DosDelete("adir"), kDosAccessDenied);
  EXPECT_EQ(SizeOf(dir.file("ro.dat")), 4);
  EXPECT_EQ(DosDelete("GONE.DAT"), kDosOk);
  EXPECT_EQ(SizeOf(dir.file("Gone.Dat")), -1);
}

TEST_F(DosFileTest, AccessModeOfTheHandleIsEnforced) {
  WriteFileBytes(dir.file("f.dat"), "abc");
  int16_t r = OpenOk("f.dat", kDosRead);
  int16_t w = OpenOk("f.dat", kDosWrite);
  char buf[4];
  uint16_t n = 7;
  EXPECT_EQ(DosWrite(r, "zz", 2, &n), kDosAccessDenied);
  EXPECT_EQ(DosWrite(r, "", 0, &n), kDosAccessDenied);  // no cut through a read handle
  EXPECT_EQ(DosRead(w, buf, 3, &n), kDosAccessDenied);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(ReadFileBytes(dir.file("f.dat")), "abc");
}

TEST_F(DosFileTest, UnknownHandlesGiveInvalidHandle) {
  char buf[4];
  uint16_t n = 0;
  int32_t pos = 0;
  int y, m, d;
  int16_t dup;
  // Never opened, out of range, and the standard devices, which we never touch.
  for (int16_t h : {int16_t{7}, int16_t{-1}, int16_t{300}, int16_t{0}, int16_t{1}, int16_t{4}}) {
    EXPECT_EQ(DosClose(h), kDosInvalidHandle) << h;
    EXPECT_EQ(DosRead(h, buf, 4, &n), kDosInvalidHandle) << h;
    EXPECT_EQ(DosWrite(h, buf, 4, &n), kDosInvalidHandle) << h;
    EXPECT_EQ(DosSeek(h, 0, kDosSeekStart, &pos), kDosInvalidHandle) << h;
    EXPECT_EQ(DosDuplicate(h, &dup), kDosInvalidHandle) << h;
    EXPECT_EQ(DosGetFileDate(h, &y, &m, &d), kDosInvalidHandle) << h;
  }
  int16_t h = -1;
  ASSERT_EQ(DosCreate("f.dat", &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(DosClose(h), kDosInvalidHandle);  // closed twice
}

TEST_F(DosFileTest, HandleTableRunsFullAndFreesAgain) {
  WriteFileBytes(dir.file("f.dat"), "abc");
  DosSetHandleLimit(kDosFirstHandle + 3);
  std::vector<int16_t> open;
  for (int i = 0; i < 3; ++i) open.push_back(OpenOk("f.dat", kDosRead));
  EXPECT_EQ(open, (std::vector<int16_t>{5, 6, 7}));
  int16_t h = 99;
  EXPECT_EQ(DosOpen("f.dat", kDosRead, &h), kDosNoHandles);
  EXPECT_EQ(DosCreate("new.dat", &h), kDosNoHandles);
  EXPECT_EQ(DosDuplicate(open[0], &h), kDosNoHandles);
  EXPECT_EQ(h, 99);
  EXPECT_EQ(SizeOf(dir.file("new.dat")), -1);  // nothing created
  ASSERT_EQ(DosClose(open[1]), kDosOk);
  EXPECT_EQ(OpenOk("f.dat", kDosRead), 6);  // the lowest free handle again
}

// The program's own table size, under a test limit that leaves room for it.
TEST_F(DosFileTest, SetHandleCountGrowsTheTableButNeverBelowAHandleInUse) {
  WriteFileBytes(dir.file("f.dat"), "abc");
  DosSetHandleLimit(kDosMaxHandles);
  EXPECT_EQ(DosFreeHandles(), kDosDefaultHandles - kDosFirstHandle);
  EXPECT_EQ(DosSetHandleCount(40), 40);
  EXPECT_EQ(DosFreeHandles(), 40 - kDosFirstHandle);
  std::vector<int16_t> open;
  int16_t h = -1;
  while (DosOpen("f.dat", kDosRead, &h) == kDosOk) open.push_back(h);
  EXPECT_EQ(open.size(), static_cast<std::size_t>(40 - kDosFirstHandle));
  EXPECT_EQ(DosFreeHandles(), 0);
  // Smaller, but the highest handle in use stays valid.
  EXPECT_EQ(DosSetHandleCount(10), 40);
  for (std::size_t i = 0; i + 1 < open.size(); ++i) ASSERT_EQ(DosClose(open[i]), kDosOk);
  EXPECT_EQ(DosSetHandleCount(10), 40);
  ASSERT_EQ(DosClose(open.back()), kDosOk);
  EXPECT_EQ(DosSetHandleCount(10), 10);
  EXPECT_EQ(DosFreeHandles(), 10 - kDosFirstHandle);
  // Never more than DOS had, never none at all.
  EXPECT_EQ(DosSetHandleCount(100000), kDosMaxHandles);
  EXPECT_EQ(DosSetHandleCount(0), kDosFirstHandle + 1);
  // The test's limit still caps what the program set.
  DosSetHandleLimit(kDosFirstHandle + 2);
  EXPECT_EQ(DosSetHandleCount(kDosMaxHandles), kDosMaxHandles);
  EXPECT_EQ(DosFreeHandles(), 2);
  DosSetHandleCount(kDosDefaultHandles);
}

TEST_F(DosFileTest, DefaultTableHoldsFifteenFiles) {
  WriteFileBytes(dir.file("f.dat"), "abc");
  int16_t h = -1;
  int opened = 0;
  while (DosOpen("f.dat", kDosRead, &h) == kDosOk) ++opened;
  EXPECT_EQ(opened, kDosDefaultHandles - kDosFirstHandle);
  EXPECT_EQ(DosOpen("f.dat", kDosRead, &h), kDosNoHandles);
}

TEST_F(DosFileTest, WriteOfZeroBytesSetsTheSizeToThePosition) {
  WriteFileBytes(dir.file("f.dat"), "0123456789");
  int16_t h = OpenOk("f.dat", kDosReadWrite);
  uint16_t n = 9;
  // Cut.
  ASSERT_EQ(DosSeek(h, 4, kDosSeekStart, nullptr), kDosOk);
  ASSERT_EQ(DosWrite(h, nullptr, 0, &n), kDosOk);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ReadFileBytes(dir.file("f.dat")), "0123");
  EXPECT_EQ(Tell(h), 4);
  // Grow: the new bytes are zero.
  ASSERT_EQ(DosSeek(h, 7, kDosSeekStart, nullptr), kDosOk);
  ASSERT_EQ(DosWrite(h, nullptr, 0, &n), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir.file("f.dat")), std::string("0123\0\0\0", 7));
  // Cut to nothing.
  ASSERT_EQ(DosSeek(h, 0, kDosSeekStart, nullptr), kDosOk);
  ASSERT_EQ(DosWrite(h, nullptr, 0, &n), kDosOk);
  EXPECT_EQ(SizeOf(dir.file("f.dat")), 0);
}

TEST_F(DosFileTest, SeekMethodsAndRefusedPositions) {
  WriteFileBytes(dir.file("f.dat"), "0123456789");
  int16_t h = OpenOk("f.dat", kDosReadWrite);
  struct Case {
    int32_t offset;
    uint8_t method;
    int code;
    int32_t position;  // afterwards, whatever the outcome
  } cases[] = {
      {3, kDosSeekStart, kDosOk, 3},
      {4, kDosSeekCurrent, kDosOk, 7},
      {-2, kDosSeekCurrent, kDosOk, 5},
      {0, kDosSeekEnd, kDosOk, 10},
      {-10, kDosSeekEnd, kDosOk, 0},
      {25, kDosSeekEnd, kDosOk, 35},  // past the end is allowed
      {-36, kDosSeekCurrent, kDosAccessDenied, 35},
      {-11, kDosSeekEnd, kDosAccessDenied, 35},
      {-1, kDosSeekStart, kDosAccessDenied, 35},
      {INT32_MAX, kDosSeekStart, kDosOk, INT32_MAX},
      {1, kDosSeekCurrent, kDosAccessDenied, INT32_MAX},  // would pass 2^31-1
      {INT32_MAX, kDosSeekEnd, kDosAccessDenied, INT32_MAX},
      {2, kDosSeekStart, kDosOk, 2},
      {0, 3, kDosInvalidFunction, 2},
  };
  for (const Case& c : cases) {
    int32_t reported = -7;
    EXPECT_EQ(DosSeek(h, c.offset, c.method, &reported), c.code)
        << c.offset << " method " << int(c.method);
    if (c.code == kDosOk) {
      EXPECT_EQ(reported, c.position);
    }
    EXPECT_EQ(Tell(h), c.position) << c.offset << " method " << int(c.method);
  }
  EXPECT_EQ(ReadUpTo(h, 3), "234");
}

TEST_F(DosFileTest, WriteNeverGrowsAFilePastTheLargestPosition) {
#ifdef _WIN32
  {
    // Sparse where the file system can, so that nothing fills 2 GiB.
    HANDLE f = CreateFileA(dir.file("big.dat").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    DeviceIoControl(f, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr);
    CloseHandle(f);
  }
#endif
  int16_t h = -1;
  ASSERT_EQ(DosCreate("big.dat", &h), kDosOk);
  ASSERT_EQ(DosSeek(h, INT32_MAX - 2, kDosSeekStart, nullptr), kDosOk);
  uint16_t n = 0;
  ASSERT_EQ(DosWrite(h, "abcdef", 6, &n), kDosOk);
  EXPECT_EQ(n, 2);  // a short count, as on a full disk
  int32_t end = 0;
  ASSERT_EQ(DosSeek(h, 0, kDosSeekEnd, &end), kDosOk);
  EXPECT_EQ(end, INT32_MAX);
}

TEST_F(DosFileTest, ClosingADuplicateLeavesTheOriginalWithItsPosition) {
  int16_t h = -1;
  ASSERT_EQ(DosCreate("f.dat", &h), kDosOk);
  WriteAll(h, "abcdef");
  ASSERT_EQ(DosSeek(h, 2, kDosSeekStart, nullptr), kDosOk);
  int16_t dup = -1;
  ASSERT_EQ(DosDuplicate(h, &dup), kDosOk);
  EXPECT_NE(dup, h);
  EXPECT_EQ(DosOpenHandleCount(), 2);
  ASSERT_EQ(DosClose(dup), kDosOk);
  EXPECT_EQ(DosOpenHandleCount(), 1);
  EXPECT_EQ(Tell(h), 2);
  EXPECT_EQ(ReadUpTo(h, 2), "cd");
  WriteAll(h, "XY");
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir.file("f.dat")), "abcdXY");
}

TEST_F(DosFileTest, FileDateIsTheLocalDateOfTheLastWrite) {
  WriteFileBytes(dir.file("f.dat"), "x");
  SetLocalNoon(dir.file("f.dat"), 1991, 6, 14);
  int16_t h = OpenOk("f.dat", kDosRead);
  int y = 0, m = 0, d = 0;
  ASSERT_EQ(DosGetFileDate(h, &y, &m, &d), kDosOk);
  EXPECT_EQ(y, 1991);
  EXPECT_EQ(m, 6);
  EXPECT_EQ(d, 14);
}

}  // namespace

namespace {

// Whether an open file's name is still its one name: what the notices ask
// before they empty a file in place.
TEST_F(DosFileTest, SoleNameOfTellsAFileRenamedOverLinkedOrGone) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    bool sole;
  };
  const Case cases[] = {
      {"nothing happened", [] {}, true},
#ifndef _WIN32
      // Windows refuses to rename a file over one that is open, and keeps a
      // deleted one's name until its last handle is closed.
      {"its name deleted", [&] { std::filesystem::remove(dir.file("f.dat")); }, false},
      {"another file renamed over its name",
       [&] {
         WriteFileBytes(dir.file("new.dat"), "new");
         std::filesystem::rename(dir.file("new.dat"), dir.file("f.dat"));
       },
       false},
      {"a second name given to it", [&] { std::filesystem::create_hard_link(dir.file("f.dat"), dir.file("g.dat")); },
       false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir.file("g.dat"));
    WriteFileBytes(dir.file("f.dat"), "old");
    const int16_t h = OpenOk("f.dat", kDosReadWrite);
    c.meanwhile();
    bool sole = !c.sole;
    EXPECT_EQ(DosSoleNameOf(h, &sole), kDosOk);
    EXPECT_EQ(sole, c.sole);
    EXPECT_EQ(DosClose(h), kDosOk);
  }
  bool sole = true;
  EXPECT_EQ(DosSoleNameOf(99, &sole), kDosInvalidHandle);
  EXPECT_FALSE(sole);
}

}  // namespace
