// The file services and the directory search on Windows: real drive
// letters, the system's case-blind names, code page 437 names as Unicode,
// real attributes, and the program's own wildcard rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "tests/seam/controls.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/search_names.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

class WindowsNamesTest : public PlatformTest {
 protected:

  void Touch(const std::wstring& name) {
    HANDLE h = CreateFileW((Wide(dir.path()) + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  bool ExistsW(const std::wstring& name) {
    return GetFileAttributesW((Wide(dir.path()) + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::vector<std::string> Names(const std::string& pattern, uint8_t mask, int* code = nullptr) {
    return SearchNames(pattern, mask, code);
  }
  using V = std::vector<std::string>;
  ScratchDir dir;
};

TEST_F(WindowsNamesTest, DriveLettersAreRealDrives) {
  const std::string drive = dir.path().substr(0, 2);  // as "C:"
  ASSERT_EQ(drive[1], ':');
  const std::string absolute = dir.path() + "\\ABS.DAT";
  int16_t h = -1;
  ASSERT_EQ(DosCreate(absolute, &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  // The drive's current directory is the scratch directory.
  ASSERT_EQ(DosOpen(drive + "abs.dat", kDosRead, &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(Names(dir.path() + "\\*.DAT", 0), V{"ABS.DAT"});
  EXPECT_EQ(Names(drive + "*.DAT", 0), V{"ABS.DAT"});

  // A drive the machine does not have.
  const DWORD drives = GetLogicalDrives();
  char missing = 0;
  for (char d = 'Z'; d >= 'D' && missing == 0; --d) {
    if ((drives & (1u << (d - 'A'))) == 0) missing = d;
  }
  ASSERT_NE(missing, 0);
  const std::string nowhere = std::string(1, missing) + ":\\BBS\\";
  int code = -1;
  EXPECT_EQ(DosOpen(nowhere + "X.DAT", kDosRead, &h), kDosPathNotFound);
  EXPECT_EQ(DosCreate(nowhere + "X.DAT", &h), kDosPathNotFound);
  EXPECT_EQ(Names(nowhere + "*.*", 0x3F, &code), V{});
  EXPECT_EQ(code, kDosPathNotFound);
}

// Past the system's usual 260 characters, as on POSIX.
TEST_F(WindowsNamesTest, LongPathsAreUsedWhole) {
  std::string rel;  // eight directories of 40 letters each
  std::vector<std::wstring> made;
  for (char letter = 'a'; rel.size() < 300; ++letter) {
    rel += std::string(40, letter) + "\\";
    made.push_back(L"\\\\?\\" + Wide(dir.path() + "\\" + rel));
    ASSERT_TRUE(CreateDirectoryW(made.back().c_str(), nullptr)) << rel.size();
  }
  const std::string whole = dir.path() + "\\" + rel;
  for (const std::string& base : {rel, whole}) {  // relative and whole
    SCOPED_TRACE(base.size());
    int16_t h = -1;
    ASSERT_EQ(DosCreate(base + "USER1.BBS", &h), kDosOk);
    uint16_t n = 0;
    ASSERT_EQ(DosWrite(h, "entry", 5, &n), kDosOk);
    ASSERT_EQ(DosClose(h), kDosOk);
    EXPECT_EQ(Names(base + "USER*.BBS", 0), V{"USER1.BBS"});
    ASSERT_EQ(DosOpen(base + "user1.bbs", kDosRead, &h), kDosOk);
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(DosGetFileDate(h, &y, &m, &d), kDosOk);
    ASSERT_EQ(DosClose(h), kDosOk);
    DosNameInfo info;
    ASSERT_EQ(DosQueryName(base + "USER1.BBS", &info), kDosOk);
    EXPECT_TRUE(info.Exists && info.Regular);
    EXPECT_EQ(info.Size, 5);
    EXPECT_EQ(DosDelete(base + "USER1.BBS"), kDosOk);
    EXPECT_EQ(Names(base + "*.*", 0), V{});
  }
  // The scratch directory's own clean-up takes short paths only.
  for (auto d = made.rbegin(); d != made.rend(); ++d) RemoveDirectoryW(d->c_str());
}

TEST_F(WindowsNamesTest, NamesAreCaseBlindAndNewNamesKeepTheirSpelling) {
  std::filesystem::create_directories(dir.file("Users/Sub"));
  WriteFileBytes(dir.file("Users/Sub/AllUsers.DAT"), "data");
  int16_t h = -1;
  ASSERT_EQ(DosOpen("users\\SUB/allusers.dat", kDosRead, &h), kDosOk);
  uint16_t got = 0;
  char buf[8];
  ASSERT_EQ(DosRead(h, buf, sizeof buf, &got), kDosOk);
  EXPECT_EQ(std::string(buf, got), "data");
  ASSERT_EQ(DosClose(h), kDosOk);
  ASSERT_EQ(DosCreate("USERS\\sub\\User12.Bbs", &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(Names("users\\sub\\*.*", 0), (V{"AllUsers.DAT", "User12.Bbs"}));
  EXPECT_EQ(DosDelete("USERS\\SUB\\USER12.BBS"), kDosOk);
  EXPECT_EQ(Names("users\\sub\\*.*", 0), V{"AllUsers.DAT"});
}

TEST_F(WindowsNamesTest, Cp437NamesAreUnicodeNamesOnDisk) {
  // 0x90 is E acute, 0x9B the cent sign, 0xE1 sharp s.
  const std::string dosName = "CAF\x90\x9B\xE1.BBS";
  int16_t h = -1;
  ASSERT_EQ(DosCreate(dosName, &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_TRUE(ExistsW(L"CAF\u00C9\u00A2\u00DF.BBS"));
  // A name with a character that code page 437 lacks cannot be named by a
  // DOS name: the search passes it over.
  Touch(L"\u4E2D.BBS");
  Touch(L"PLAIN.BBS");
  EXPECT_EQ(Names("*.BBS", 0), (V{dosName, "PLAIN.BBS"}));
  ASSERT_EQ(DosOpen(dosName, kDosReadWrite, &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(DosDelete(dosName), kDosOk);
  EXPECT_FALSE(ExistsW(L"CAF\u00C9\u00A2\u00DF.BBS"));
}

TEST_F(WindowsNamesTest, ShortAliasesNeverMatch) {
  // The system's own matching would find both through their 8.3 aliases
  // (USERLO~1.BBS, NOTICE~1.BBS); the DOS rules see the long names only.
  Touch(L"USERLONGNAME.BBS");
  Touch(L"NOTICE.BBSX");
  Touch(L"USER1.BBS");
  int code = -1;
  EXPECT_EQ(Names("USER*.BBS", 0), (V{"USER1.BBS", "USERLONGNAME.BBS"}));
  EXPECT_EQ(Names("*.BBS", 0), (V{"USER1.BBS", "USERLONGNAME.BBS"}));
  EXPECT_EQ(Names("USERLO~1.BBS", 0, &code), V{});
  EXPECT_EQ(code, kDosNoMoreFiles);
  EXPECT_EQ(Names("*.BBSX", 0), V{"NOTICE.BBSX"});
}

TEST_F(WindowsNamesTest, AttributesAreTheFilesOwn) {
  Touch(L"A.BBS");
  Touch(L"H.BBS");
  Touch(L"S.BBS");
  Touch(L"R.BBS");
  SetFileAttributesW((Wide(dir.path()) + L"\\H.BBS").c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW((Wide(dir.path()) + L"\\S.BBS").c_str(), FILE_ATTRIBUTE_SYSTEM);
  SetReadOnly(dir.file("R.BBS"), true);
  EXPECT_EQ(Names("*.BBS", 0), (V{"A.BBS", "R.BBS"}));
  EXPECT_EQ(Names("*.BBS", kAttrHidden | kAttrSystem), (V{"A.BBS", "H.BBS", "R.BBS", "S.BBS"}));
  DirSearch s;
  DirEntry e;
  ASSERT_EQ(FindFirst("R.BBS", 0, &s, &e), kDosOk);
  EXPECT_NE(e.Attr & kAttrReadOnly, 0);
  int16_t h = -1;
  EXPECT_EQ(DosOpen("R.BBS", kDosReadWrite, &h), kDosAccessDenied);
  EXPECT_EQ(DosDelete("R.BBS"), kDosAccessDenied);
  EXPECT_EQ(DosCreate("R.BBS", &h), kDosAccessDenied);
  // Hidden and system files are files like any other for the services.
  ASSERT_EQ(DosCreate("H.BBS", &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(DosDelete("S.BBS"), kDosOk);
}

// A deleted file never lingers under its name: either the name is free at
// once (where the file system deletes at once), or a file still open is
// refused and stays whole.
TEST_F(WindowsNamesTest, ADeletedFileNeverLingers) {
  struct Case {
    const char* holder;
    bool ours;
  } cases[] = {{"a handle of ours", true}, {"another program's handle", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    WriteFileBytes(dir.file("NOTICE.BBS"), "keep");
    int16_t h = -1;
    if (c.ours) {
      ASSERT_EQ(DosOpen("NOTICE.BBS", kDosRead, &h), kDosOk);
    }
    HANDLE other = c.ours ? INVALID_HANDLE_VALUE
                          : CreateFileA(dir.file("NOTICE.BBS").c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    const int rc = DosDelete("NOTICE.BBS");
    int16_t created = -1;
    if (rc == kDosOk) {
      EXPECT_EQ(DosCreateNew("NOTICE.BBS", &created), kDosOk);
      EXPECT_EQ(DosClose(created), kDosOk);
    } else {
      EXPECT_EQ(rc, kDosAccessDenied);
      EXPECT_EQ(ReadFileBytes(dir.file("NOTICE.BBS")), "keep");
    }
    if (c.ours) {
      EXPECT_EQ(DosClose(h), kDosOk);
    }
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    EXPECT_EQ(DosDelete("NOTICE.BBS"), kDosOk);  // nothing holds it now
    EXPECT_EQ(DosCreateNew("NOTICE.BBS", &created), kDosOk);
    EXPECT_EQ(DosClose(created), kDosOk);
    EXPECT_EQ(DosDelete("NOTICE.BBS"), kDosOk);
  }
}

TEST_F(WindowsNamesTest, CommitOfAHandleThatOnlyReads) {
  WriteFileBytes(dir.file("F.DAT"), "abc");
  int16_t h = -1;
  int16_t dup = -1;
  ASSERT_EQ(DosOpen("F.DAT", kDosRead, &h), kDosOk);
  ASSERT_EQ(DosDuplicate(h, &dup), kDosOk);
  EXPECT_EQ(DosClose(dup), kDosOk);  // nothing to flush is no failure
  EXPECT_EQ(DosClose(h), kDosOk);
}

TEST_F(WindowsNamesTest, DevicesAreNoFiles) {
  int16_t h = 99;
  EXPECT_EQ(DosOpen("NUL", kDosRead, &h), kDosAccessDenied);
  EXPECT_EQ(DosOpen("nul", kDosReadWrite, &h), kDosAccessDenied);
  EXPECT_EQ(DosCreate("NUL", &h), kDosAccessDenied);
  EXPECT_EQ(h, 99);
  EXPECT_EQ(DosOpenHandleCount(), 0);
}

}  // namespace
