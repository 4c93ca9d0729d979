// The fixture builders put every byte where the engine reads it, and the
// readable description builds the same bytes as the builders.
#include "tools/fixture/fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace {

// Reads the highest byte first and shifts it up. The uint8_t cast stops a byte of 0x80 or more
// from spreading its sign over the others, and at() throws on a short string instead of reading
// past its end.
int32_t LE32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s.at(at + i));
  return static_cast<int32_t>(v);
}
int LE16(const std::string& s, std::size_t at) {
  return static_cast<uint8_t>(s.at(at)) | (static_cast<uint8_t>(s.at(at + 1)) << 8);
}

TEST(FixtureDataFile, HeaderFieldsAndRecordsSitAtTheirOffsets) {
  FixtureDb db;
  db.recLen = 64;
  db.firstFree = 2;
  db.freeCount = 1;
  db.allocCount = 3;
  db.indexSuspect = 1;
  db.reserved21 = 0x55;
  db.reserved22 = -7;
  db.indexes.resize(2);
  // The second value is the link and the third the length byte, where -1 means taking the length
  // from the name.
  db.users = {{"JOHN SMITH", 0, -1}, {"OLD NAME", -1, 200}};
  const std::string dat = BuildDataFile(db);

  // Record 0 is the header, so two users make three records and user n starts at n * 64.
  ASSERT_EQ(dat.size(), 3u * 64);
  EXPECT_EQ(LE32(dat, 0), 2);
  EXPECT_EQ(LE32(dat, 4), 1);
  EXPECT_EQ(LE32(dat, 8), 3);
  EXPECT_EQ(LE32(dat, 12), 64);
  EXPECT_EQ(LE32(dat, 16), 2);  // key count from the indexes
  EXPECT_EQ(dat[20], 1);
  EXPECT_EQ(static_cast<uint8_t>(dat[21]), 0x55);
  EXPECT_EQ(LE32(dat, 22), -7);
  EXPECT_EQ(dat.substr(26, 64 - 26), std::string(64 - 26, '\0'));

  // A record is a 4-byte link, a length byte and the name, so the first user's name starts at 64 +
  // 5 = 69.
  EXPECT_EQ(LE32(dat, 64), 0);
  EXPECT_EQ(dat[68], 10);
  EXPECT_EQ(dat.substr(69, 10), "JOHN SMITH");
  EXPECT_EQ(dat[79], '\0');
  EXPECT_EQ(LE32(dat, 128), -1);
  EXPECT_EQ(static_cast<uint8_t>(dat[132]), 200);  // length byte override

  // Here -1 is a real value that must reach the file in place of the counted 2 keys.
  db.numKeysOverride = -1;
  EXPECT_EQ(LE32(BuildDataFile(db), 16), -1);
}

// Two records of 12 bytes need 24, yet the file keeps the full 26-byte header. After link and
// length byte a record has room for 12 - 5 = 7 name characters, while the length byte still says
// 10.
TEST(FixtureDataFile, NameIsCutToTheRecordAndShortRecordsOverlapTheHeader) {
  FixtureDb db;
  db.recLen = 12;
  db.users = {{"ABCDEFGHIJ"}};
  const std::string dat = BuildDataFile(db);
  // Record 1 occupies bytes 12 to 23, inside the 26-byte header.
  ASSERT_EQ(dat.size(), 26u);
  // The record is laid over the header: its link of 0 stands where the header's record length of
  // 12 would be.
  EXPECT_EQ(LE32(dat, 12), 0);
  EXPECT_EQ(dat[16], 10);
  EXPECT_EQ(dat.substr(17, 7), "ABCDEFG");
  EXPECT_EQ(dat.substr(24, 2), std::string(2, '\0'));
}

// The lengths fit 62 * (keyLen + 9) + 6, and one row holds a slot for each index: 626 + 688 + 2424
// = 3738 bytes. The slots start at 0, 626 and 1314, and row 0 holds the index headers.
TEST(FixtureIndexFile, HeadersInRowZeroAndPagesAtRowTimesRowLenPlusSlot) {
  FixtureDb db;
  db.indexes.resize(3);
  db.indexes[0].keyLen = 1;   // 626
  db.indexes[1].keyLen = 2;   // 688
  db.indexes[2].keyLen = 30;  // 2424
  db.indexes[1].hdrLong16 = 0x01020304;
  db.indexes[1].hdrByte20 = 9;
  db.indexes[1].hdrLong22 = -3;
  db.indexes[2].pages.push_back({2, 0x7B, {std::string(39, 'K'), std::string(39, 'L')}});
  db.extraIndexRows = 1;
  const std::string ix = BuildIndexFile(db);

  ASSERT_EQ(ix.size(), 4u * 3738);  // rows 0 to 2 and one extra
  EXPECT_EQ(LE32(ix, 12), 626);
  EXPECT_EQ(LE32(ix, 626 + 12), 688);
  EXPECT_EQ(LE32(ix, 626 + 16), 0x01020304);
  EXPECT_EQ(ix[626 + 20], 9);
  EXPECT_EQ(LE32(ix, 626 + 22), -3);
  EXPECT_EQ(LE32(ix, 1314 + 12), 2424);

  // Page 2 of the third index lies at 2 * 3738 + 1314 = 8790. It opens with a 2-byte entry count
  // and a 4-byte long, so the entries start at 8796, each 30 + 9 = 39 bytes long.
  EXPECT_EQ(LE16(ix, 8790), 2);
  EXPECT_EQ(LE32(ix, 8792), 0x7B);
  EXPECT_EQ(ix.substr(8796, 78), std::string(39, 'K') + std::string(39, 'L'));
  EXPECT_EQ(ix[8796 + 78], '\0');

  db.indexes[0].recLenOverride = 627;
  EXPECT_EQ(LE32(BuildIndexFile(db), 12), 627);
}

TEST(FixtureIndexFile, PositionsBeyondThirtyTwoBitsAreRefused) {
  FixtureDb db;
  db.indexes.resize(1);
  // Even with rows of 626 bytes, page INT32_MAX would start far beyond a 32-bit offset; a negative
  // page would start before the file.
  db.indexes[0].pages.push_back({INT32_MAX, 0, {}});
  EXPECT_THROW(BuildIndexFile(db), std::invalid_argument);
  db.indexes[0].pages[0].pageNr = -1;
  EXPECT_THROW(BuildIndexFile(db), std::invalid_argument);
}

TEST(FixtureDialog, RecordsHaveTheirLengthsAndFields) {
  const std::string entry(19, 'E');  // KeyLen 10
  DialogBuilder d;
  d.Page(1, 5, -9, {entry, entry, entry});
  // The builder puts one 0x1A byte ahead of the first record, which is not part of the page's
  // length.
  const std::size_t pageLen = d.bytes.size() - 1;
  EXPECT_EQ(pageLen, 14u + 3 * 19);
  EXPECT_EQ(d.bytes[0], '\x1A');
  EXPECT_EQ(LE16(d.bytes, 1), 3);
  EXPECT_EQ(d.bytes[3], 1);
  // The page number and header long follow the entries, so their offsets move with the entry
  // bytes, here 3 * 19 = 57.
  EXPECT_EQ(LE32(d.bytes, 1 + 6 + 57), 5);
  EXPECT_EQ(LE32(d.bytes, 1 + 10 + 57), -9);

  const std::string image = HeaderImage(4, 1, 2, 1024, 3, 0, 0);
  d.Header(2, image, -2).End();
  // A record's first two bytes tell its kind: a page has its entry count there, a header 1000 and
  // an end 2000. The header record takes 36 bytes, with the 26-byte image at offset 6 and a long
  // at 32.
  const std::size_t h = 1 + pageLen;
  EXPECT_EQ(d.bytes.size(), h + 36 + 2);
  EXPECT_EQ(LE16(d.bytes, h), 1000);
  EXPECT_EQ(LE16(d.bytes, h + 4), 2);
  EXPECT_EQ(d.bytes.substr(h + 6, 26), image);
  EXPECT_EQ(LE32(d.bytes, h + 32), -2);
  EXPECT_EQ(LE16(d.bytes, h + 36), 2000);
}

TEST(FixtureDescription, BuildsTheSameBytesAsTheBuilders) {
  // The text mixes line endings, plain and quoted names, an escape and hex bytes, so each spelling
  // has to end in the bytes built by hand below.
  const std::string text =
      "# two users, one deleted, one index with a page, a journal\r\n"
      "reclen 128\n"
      "header alloccount 3\n"
      "user JOHN SMITH\n"
      "user deleted OLD NAME\n"
      "user \"  SPACED \\x41\"\n"
      "index keylen 10 long16 7\n"
      "page 2 headerlong 0x10\n"
      "entry SMITH\n"
      "entry hex:0102\n"
      "dialog page key 1 page 3 headerlong 5\n"
      "entry \"A B\"\n"
      "dialog header key 0 firstfree 2 freecount 1 reclen 128 long16 1 prevfree 0\n"
      "dialog end\n"
      "dialog raw FF 00\n";
  FixtureDb parsed;
  std::string dialog, error;
  ASSERT_TRUE(ParseFixtureDescription(text, &parsed, &dialog, &error)) << error;

  FixtureDb db;
  db.recLen = 128;
  db.allocCount = 3;
  db.users = {{"JOHN SMITH"}, {"OLD NAME"}, {"  SPACED A"}};
  db.users[1].deleted = true;
  // The description never states the free chain, so the parser has to derive it as this call does:
  // record 2 becomes the head and, being the sole deleted one, ends the chain with -1.
  ChainFreedRecords(&db);
  EXPECT_EQ(db.firstFree, 2);
  EXPECT_EQ(db.freeCount, 1);
  EXPECT_EQ(db.users[1].link, -1);
  FixtureIndex ix;
  ix.hdrLong16 = 7;
  // Entries are padded with zeros to keyLen + 9 = 19 bytes; the index here relies on the default
  // keyLen matching the described 10.
  std::string smith = "SMITH";
  smith.resize(19, '\0');
  std::string bytes12("\x01\x02", 2);
  bytes12.resize(19, '\0');
  ix.pages.push_back({2, 0x10, {smith, bytes12}});
  db.indexes.push_back(ix);
  std::string ab = "A B";
  ab.resize(19, '\0');
  DialogBuilder d;
  // The raw string needs its explicit length, or it would stop before the zero byte.
  d.Page(1, 3, 5, {ab})
      .Header(0, HeaderImage(2, 1, 0, 128, 1, 0, 0), 0)
      .End()
      .Raw(std::string("\xFF\x00", 2));

  EXPECT_EQ(BuildDataFile(parsed), BuildDataFile(db));
  EXPECT_EQ(BuildIndexFile(parsed), BuildIndexFile(db));
  EXPECT_EQ(dialog, d.bytes);
}

TEST(FixtureDescription, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The misplaced lines matter as much as the malformed ones: a page needs an index before it and
  // an entry needs a page. The image case gives one byte where a header image has 26.
  const Case cases[] = {
      {"reclen 64\nfrobnicate 1\n", "line 2: "},
      {"reclen x\n", "line 1: "},
      {"page 1\n", "line 1: "},
      {"index keylen 1\npage 1\nentry \"ABCDEFGHIJK\"\n", "line 3: "},  // 11 > 10
      {"entry A\n", "line 1: "},
      {"dialog header image 00\n", "line 1: "},
      {"user \"unclosed\n", "line 1: "},
  };
  for (const Case& c : cases) {
    FixtureDb db;
    std::string dialog, error;
    EXPECT_FALSE(ParseFixtureDescription(c.text, &db, &dialog, &error)) << c.text;
    // Comparing at position 0 checks just the line prefix and leaves the wording of the message
    // free.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
  }
  FixtureDb db;
  // The starting "x" shows that the parser clears the caller's string even when no dialog line
  // occurs.
  std::string dialog = "x", error;
  ASSERT_TRUE(ParseFixtureDescription("user A\n", &db, &dialog, &error));
  EXPECT_EQ(dialog, "");  // no dialog lines, no dialog file
  ASSERT_TRUE(ParseFixtureDescription("dialog filler\n", &db, &dialog, &error));
  EXPECT_EQ(dialog, "\x1A");
}

TEST(FixtureTool, WritesTheFilesOfADescriptionAndOfAUserList) {
  ScratchDir dir;
  const auto tool = [&](const std::vector<std::string>& args) {
    return RunProgram(MkfixtureBinary(), args, dir.path()).exitCode;
  };
  // The header and one user give 2 * 64 = 128 bytes, an index without pages is its 626-byte header
  // row, and the end mark 2000 is stored as D0 07.
  WriteFileBytes("d.txt", "reclen 64\nuser A\nindex keylen 1\ndialog end\n");
  ASSERT_EQ(tool({"d.txt", "OUT"}), 0);
  EXPECT_EQ(ReadFileBytes("OUT.DAT").size(), 128u);
  EXPECT_EQ(ReadFileBytes("OUT.IX").size(), 626u);
  EXPECT_EQ(ReadFileBytes("OUT.DIA"), std::string("\x1A\xD0\x07", 3));

  // The comment line makes no record, so three names and the header give 4 * 100 bytes. The
  // deleted name is record 2 and stays readable at 200 + 5.
  WriteFileBytes("users.txt", "# the board\r\nSYSOP\r\n- GONE USER\r\nJOHN SMITH\r\n");
  ASSERT_EQ(tool({"--users", "users.txt", "--reclen", "100", "--keylen", "25", "DB"}), 0);
  const std::string dat = ReadFileBytes("DB.DAT");
  ASSERT_EQ(dat.size(), 400u);
  EXPECT_EQ(LE32(dat, 0), 2);   // the deleted record heads the free chain
  EXPECT_EQ(LE32(dat, 4), 1);
  EXPECT_EQ(LE32(dat, 16), 1);  // one index
  EXPECT_EQ(dat.substr(205, 9), "GONE USER");
  EXPECT_EQ(dat.substr(305, 10), "JOHN SMITH");
  EXPECT_EQ(LE32(ReadFileBytes("DB.IX"), 12), PageRecLen(25));
  // A user list yields no dialog, so the tool removes DB.DIA instead of writing it.
  EXPECT_EQ(ReadFileBytes("DB.DIA"), "");

  // Both failures come while the input is read or parsed, before the tool writes a database.
  EXPECT_NE(tool({"missing.txt", "X"}), 0);
  WriteFileBytes("bad.txt", "reclen\n");
  EXPECT_NE(tool({"bad.txt", "X"}), 0);
}

}  // namespace
