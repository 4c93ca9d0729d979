/*
 * Checks how a Fileblock name given by a caller becomes the names of its files on disk. The first
 * test runs whole names through NameFileblockFiles; the others take HasExtension, ForceExtension
 * and RemoveSpaces by themselves, so a failure there points at the step that broke. The tests work
 * on strings alone and need no files or engine start-up.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/names.h"

namespace {

struct FileNames {
  std::string data, index, dialog;
};

TEST(FileblockNames, BecomeDataIndexAndDialogFileNames) {
  struct Row {
    std::string name;
    FileNames want;
  };
  // The first ";" parts the data name from the index name, and the dialog file follows the data
  // name: "A;B;C" gives A.DAT, B;C.IX and A.DIA. In the padded row "data;ix" is 7 characters, so
  // the blanks fill the name exactly to kFileblockNameMax and "zz" falls behind it. In the last
  // row the cut takes ";ix" away and leaves no room for an extension, so all three names come out
  // the same.
  const Row rows[] = {
      {"allusers", {"allusers.DAT", "allusers.IX", "allusers.DIA"}},
      {"C:\\BBS\\ALLUSERS.OLD", {"C:\\BBS\\ALLUSERS.DAT", "C:\\BBS\\ALLUSERS.IX",
                                 "C:\\BBS\\ALLUSERS.DIA"}},
      {"C:\\BBS.V2\\ALLUSERS", {"C:\\BBS.V2\\ALLUSERS.DAT", "C:\\BBS.V2\\ALLUSERS.IX",
                                "C:\\BBS.V2\\ALLUSERS.DIA"}},
      {"..\\ALLUSERS", {"..\\ALLUSERS.DAT", "..\\ALLUSERS.IX", "..\\ALLUSERS.DIA"}},
      {"USERS.", {"USERS.DAT", "USERS.IX", "USERS.DIA"}},
      {"DATA;INDEX", {"DATA.DAT", "INDEX.IX", "DATA.DIA"}},
      {"A;B;C", {"A.DAT", "B;C.IX", "A.DIA"}},
      {"  all users  ", {"allusers.DAT", "allusers.IX", "allusers.DIA"}},
      {"d ata ; in dex", {"data.DAT", "index.IX", "data.DIA"}},
      {"Mixed.Case", {"Mixed.DAT", "Mixed.IX", "Mixed.DIA"}},
      // Host directories written with "/" keep their dots as well.
      {"/srv/bbs.v2/allusers", {"/srv/bbs.v2/allusers.DAT", "/srv/bbs.v2/allusers.IX",
                                "/srv/bbs.v2/allusers.DIA"}},
      {"/srv/bbs.v2\\allusers", {"/srv/bbs.v2\\allusers.DAT", "/srv/bbs.v2\\allusers.IX",
                                 "/srv/bbs.v2\\allusers.DIA"}},
      // Blanks go from the file name only: a host directory may hold them.
      {"/srv/my bbs/DB/all users", {"/srv/my bbs/DB/allusers.DAT", "/srv/my bbs/DB/allusers.IX",
                                    "/srv/my bbs/DB/allusers.DIA"}},
      {"C:\\MY BBS\\DB\\ all users", {"C:\\MY BBS\\DB\\allusers.DAT", "C:\\MY BBS\\DB\\allusers.IX",
                                       "C:\\MY BBS\\DB\\allusers.DIA"}},
      {"my data/d a;my index/i x", {"my data/da.DAT", "my index/ix.IX", "my data/da.DIA"}},
      // The name is cut to its longest before its blanks go: what stands
      // behind the cut reaches no file name.
      {"data;ix" + std::string(kFileblockNameMax - 7, ' ') + "zz", {"data.DAT", "ix.IX", "data.DIA"}},
      {std::string(kFileblockNameMax, 'd') + ";ix", {std::string(kFileblockNameMax, 'd'),
                                                     std::string(kFileblockNameMax, 'd'),
                                                     std::string(kFileblockNameMax, 'd')}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FileblockFileNames got = NameFileblockFiles(row.name);
    EXPECT_EQ(got.Data, row.want.data);
    EXPECT_EQ(got.Index, row.want.index);
    EXPECT_EQ(got.Dialog, row.want.dialog);
  }
}

TEST(FileblockNames, HasExtensionReportsTheLastDot) {
  struct Row {
    std::string name;
    bool has;
    // Position of the last dot counted from 1, or 0 without one. It is reported even when a later
    // backslash makes it part of a directory: "..\\X" has no extension, yet gives 2.
    std::size_t dot;
  };
  const Row rows[] = {
      {"allusers", false, 0},   {"A.B", true, 2},        {"A.B.C", true, 4},
      {"..\\X", false, 2},      {"USERS.", true, 6},     {"C:\\B.V\\X", false, 5},
      {".", true, 1},           {"", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No row expects 99, so a call that leaves dot unset fails.
    std::size_t dot = 99;
    EXPECT_EQ(HasExtension(row.name, &dot), row.has);
    EXPECT_EQ(dot, row.dot);
  }
}

TEST(FileblockNames, ForcedNameIsCutOnlyBeyondAnyConfiguredPath) {
  // The longest name a configuration gives: 255 characters, "\\", "allusers".
  const std::string longest = std::string(255, 'd') + "\\allusers";
  // 255 + 1 + 8 characters and the 4 of ".DAT" make 268, which must fit uncut.
  EXPECT_EQ(ForceExtension(longest, "DAT"), longest + ".DAT");
  // Two characters short of the limit, only ".D" fits.
  const std::string name(kFileblockNameMax - 2, 'a');
  EXPECT_EQ(ForceExtension(name, "DAT"), name + ".D");
  EXPECT_EQ(ForceExtension(std::string(kFileblockNameMax + 70, 'b') + ".X", "DAT"),
            std::string(kFileblockNameMax, 'b'));
}

TEST(FileblockNames, RemoveSpacesDropsEveryBlank) {
  std::string name = " a b  c ";
  RemoveSpaces(name);
  EXPECT_EQ(name, "abc");
}

}  // namespace
