// The text-file layer: line ends, the end of a file, cut lines, appending
// after a Ctrl-Z, name cutting and the pending I/O error.
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/test_env.h"

namespace {

// Binary mode puts CR, LF and Ctrl-Z on disk exactly as given, and truncation lets a loop reuse
// one file name for case after case. The stream closes on return, so the bytes are in the file
// before the text layer opens it.
void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Reads past the text layer, in binary, so a check sees each CR, LF and Ctrl-Z that is really in
// the file. An empty file gives "", and so does one that cannot be opened.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Every line up to the end, as the scan reads a log.
std::vector<std::string> ReadAllLines(const std::string& name, std::size_t max = 255) {
  std::vector<std::string> lines;
  TextFile f;
  // The marker keeps a failed open from passing for an empty file, whose result is an empty
  // vector.
  if (!TextOpenRead(f, name)) return {"<open failed>"};
  while (!TextEof(f)) lines.push_back(TextReadLine(f, max));
  TextClose(f);
  return lines;
}

class TextFileTest : public PlatformTest {
 protected:
  // Tests hand bare names to the text layer and dir_.file() paths to the host helpers; both mean
  // the same file because the scratch directory is the current one.
  ScratchDir dir_;
};

// `what` is printed when a case fails. `bytes` is a std::string because the content may hold a
// NUL.
struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

// CR takes a directly following LF with it, but LF does not take a following CR: in "one\n\rtwo"
// the LF ends "one" and the CR ends an empty line. A line end just before the end of the file adds
// no empty line after it.
TEST_F(TextFileTest, LinesEndAtCrCrLfOrBareLfAndTheFileAtCtrlZ) {
  // The last case gives its lengths, 8 and 6 bytes, because a string built from the bare literal
  // would stop at the NUL after 'a'.
  const std::vector<LineCase> cases = {
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"bare LF", "one\ntwo\n", {"one", "two"}},
      {"CR CR is an empty line", "one\r\rtwo\r\n", {"one", "", "two"}},
      {"LF CR is two line ends", "one\n\rtwo", {"one", "", "two"}},
      {"CR LF LF", "one\r\n\ntwo", {"one", "", "two"}},
      {"no final line end", "one\r\ntwo", {"one", "two"}},
      {"empty file", "", {}},
      {"Ctrl-Z in the middle ends the file", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z first", "\x1A" "one\r\n", {}},
      {"Ctrl-Z after a line end", "one\r\n\x1A", {"one"}},
      {"NUL and high bytes are characters", std::string("a\0b\x80\xCD\xFF\r\n", 8),
       {std::string("a\0b\x80\xCD\xFF", 6)}},
  };
  // The pending code is taken in each round, since one left behind would be reported against a
  // later case.
  for (const LineCase& c : cases) {
    WriteHostFile(dir_.file("LOG.TXT"), c.bytes);
    EXPECT_EQ(ReadAllLines("LOG.TXT"), c.lines) << c.what;
    EXPECT_EQ(TakeIoResult(), 0) << c.what;
  }
}

TEST_F(TextFileTest, ReadingAtTheEndGivesEmptyLinesAndNoError) {
  WriteHostFile(dir_.file("A.TXT"), "only\r\n\x1Ahidden\r\n");
  TextFile f;
  ASSERT_TRUE(TextOpenRead(f, "A.TXT"));
  EXPECT_EQ(TextReadLine(f), "only");
  // Several rounds show that the end is lasting: reading on neither reaches "hidden" behind the
  // Ctrl-Z nor leaves an error.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(TextEof(f));
    EXPECT_EQ(TextReadLine(f), "");
  }
  EXPECT_TRUE(TextClose(f));
  EXPECT_EQ(TakeIoResult(), 0);
}

TEST_F(TextFileTest, LongLinesAreCutAndTheirRestSkipped) {
  // 256 is the shortest line that must be cut. 200,000 characters run over three full blocks into
  // a fourth, so skipping the rest has to continue through refills.
  for (std::size_t length : {std::size_t{256}, std::size_t{300}, std::size_t{10000},
                             std::size_t{200000}}) {
    std::string longLine;
    for (std::size_t i = 0; i < length; ++i) longLine += static_cast<char>('a' + i % 26);
    WriteHostFile(dir_.file("LONG.TXT"), longLine + "\r\nnext\r\n");
    // "next" as the second and last line proves that the cut-off rest is dropped, not handed out
    // as further lines.
    EXPECT_EQ(ReadAllLines("LONG.TXT"),
              (std::vector<std::string>{longLine.substr(0, 255), "next"}))
        << length;
  }
}

TEST_F(TextFileTest, LinesAcrossBlockBoundariesStayWhole) {
  // The block is 65520 bytes: put a CR as its last byte and the LF after it
  // in the next block, then a line that spans two blocks.
  const std::string first(65519, 'x');
  const std::string spanning(70000, 'y');
  // The CR lands at offset 65519 and its LF at 65520. If the reader forgot across the refill that
  // it had just seen a CR, that LF would show up as an empty line between the two long ones.
  WriteHostFile(dir_.file("BIG.TXT"), first + "\r\n" + spanning + "\r\nlast");
  // The limit must exceed 70,000 here; the default of 255 would cut both long lines.
  EXPECT_EQ(ReadAllLines("BIG.TXT", 100000),
            (std::vector<std::string>{first, spanning, "last"}));
}

TEST_F(TextFileTest, ReadsInLargeBlocksNotPerLine) {
  std::string bytes;
  // Each line has 49 bytes, so the file has 98,000: one read of 65,520 and one of 32,480.
  for (int i = 0; i < 2000; ++i) bytes += "12:00 SOMEBODY [Node 1] at 2400 bps on 06-14-91\r\n";
  WriteHostFile(dir_.file("ACT.LOG"), bytes);
  // Counting starts here, so that the two reads expected below are those of ReadAllLines alone.
  FaultReset();
  EXPECT_EQ(ReadAllLines("ACT.LOG").size(), 2000u);
  // About 100 KB: two blocks, the second one short, which ends the file.
  EXPECT_EQ(FaultCallCount(DosService::Read), 2);
}

// Complete lines of dots, `length` bytes in all: puts what follows at a
// chosen place of the file.
std::string DotLines(std::size_t length) {
  // Whole lines are 200 dots plus CR LF, below the 255 limit. The last one is shortened to fit:
  // for length 100 it is 98 dots and CR LF. When a single byte is left, as for 203, a bare CR
  // fills it, so text put after such a stretch must not start with LF.
  std::string s;
  while (s.size() < length) {
    const std::size_t room = length - s.size();
    s.append(room >= 202 ? 200 : room - std::min<std::size_t>(room, 2), '.');
    s.append(room >= 2 ? "\r\n" : "\r");
  }
  return s;
}

// The lines TextReadLineWith finds, one call after the other to the end.
std::vector<std::string> LinesWith(const std::string& name, std::string_view mark) {
  std::vector<std::string> found;
  TextFile f;
  if (!TextOpenRead(f, name)) return {"<open failed>"};
  std::string line;
  while (TextReadLineWith(f, mark, line)) found.push_back(line);
  // A search that returns false must have used up the file; stopping early would silently lose
  // later lines.
  EXPECT_TRUE(TextEof(f));
  TextClose(f);
  return found;
}

TEST_F(TextFileTest, SearchingForAMarkFindsTheLinesThatHoldItInTheirFirst255Characters) {
  // Has to equal the block size of the text layer. With another value the cases below would still
  // pass, but their marks and line ends would no longer sit at a block's edge.
  constexpr std::size_t kBlock = 65520;
  const std::string dots300(300, '.');
  const std::string at255 = std::string(252, '.') + "bps";  // ends at character 255
  const std::string at256 = std::string(253, '.') + "bps";
  const std::string longer = "x bps " + std::string(400, '-');
  // `mark` is only a view; the cases fill it from string literals, which outlive the table.
  struct Case {
    const char* what;
    std::string bytes;
    std::string_view mark;
    std::vector<std::string> lines;
  };
  // The subtraction from kBlock places the text. With kBlock - 10, "9 " and "minutes " fill the
  // block and "remaining." opens the next, so the mark is split 8 to 10. With kBlock - 6, five
  // characters and a CR end the block exactly. With kBlock - 40, a line has 40 characters before
  // the edge; after 260 dashes its mark starts at character 261 and must not count, though the
  // search meets it in the second block. Literals such as "\x1A" "bps" are split because a hex
  // escape would swallow the 'b' as another digit.
  const std::vector<Case> cases = {
      {"every line ending holds, case counts",
       "a bps\r\nb BPS\r\nc\nbps d\rlast bps", "bps", {"a bps", "bps d", "last bps"}},
      {"the line of a mark begins after a bare CR or LF",
       "one\rtwo bps\r\nthree\nfour bps\r\n", "bps", {"two bps", "four bps"}},
      {"a mark ending at character 255 counts, one character later it does not",
       at255 + "\r\n" + at256 + "\r\n" + dots300 + "bps\r\ntail bps\r\n", "bps", {at255, "tail bps"}},
      {"a found line gives its first 255 characters", longer + "\r\n", "bps", {longer.substr(0, 255)}},
      {"the rest of a line of 200,000 characters is not looked at",
       std::string(200000, 'q') + "bps\r\nnext bps\r\n", "bps", {"next bps"}},
      {"Ctrl-Z ends the file before a later mark",
       DotLines(100) + "a\r\nx\x1A" "bps\r\nbps\r\n", "bps", {}},
      {"a mark just before Ctrl-Z, one cut by it", "bps\x1A" "bps", "bps", {"bps"}},
      {"a mark cut by Ctrl-Z", "bp\x1As\r\n", "bps", {}},
      {"a long mark", "12:00 Logoff, 3 minutes remaining\r\n12:01 3 minutes remaining.\r\n",
       "minutes remaining.", {"12:01 3 minutes remaining."}},
      {"a mark across the block end",
       DotLines(kBlock - 8) + "12:0 bps x\r\nbps 2\r\n", "bps", {"12:0 bps x", "bps 2"}},
      {"a long mark across the block end",
       DotLines(kBlock - 10) + "9 minutes remaining.\r\n", "minutes remaining.",
       {"9 minutes remaining."}},
      {"a line across the block end with its mark before it",
       DotLines(kBlock - 40) + "12:00 bps" + std::string(100, '-') + "\r\nbps\r\n", "bps",
       {"12:00 bps" + std::string(100, '-'), "bps"}},
      {"a line across the block end with its mark after it",
       DotLines(kBlock - 40) + std::string(100, '-') + "bps\r\n", "bps",
       {std::string(100, '-') + "bps"}},
      {"a line across the block end with its mark past character 255",
       DotLines(kBlock - 40) + std::string(260, '-') + "bps\r\nbps\r\n", "bps", {"bps"}},
      {"CR last in a block, its LF first in the next",
       DotLines(kBlock - 6) + "x bps\r\nbps\r\n", "bps", {"x bps", "bps"}},
      {"CR last in a block without the mark, its LF first in the next",
       DotLines(kBlock - 6) + "xxxxx\r\nbps\r\n", "bps", {"bps"}},
      {"a bare CR last in a block", DotLines(kBlock - 6) + "xxxxx\rbps\r\n", "bps", {"bps"}},
  };
  for (const Case& c : cases) {
    WriteHostFile(dir_.file("LOG.TXT"), c.bytes);
    EXPECT_EQ(LinesWith("LOG.TXT", c.mark), c.lines) << c.what;
    EXPECT_EQ(TakeIoResult(), 0) << c.what;
  }
}

TEST_F(TextFileTest, AFoundLineIsReadWholeAndReadingGoesOnAfterIt) {
  WriteHostFile(dir_.file("LOG.TXT"), "one\r\ntwo bps\r\nthree\r\n");
  TextFile f;
  ASSERT_TRUE(TextOpenRead(f, "LOG.TXT"));
  std::string line;
  ASSERT_TRUE(TextReadLineWith(f, "bps", line));
  EXPECT_EQ(line, "two bps");
  // Getting "three" shows that the search consumed the found line with its CR LF and nothing
  // beyond, so searching and plain reading can be mixed on one file.
  EXPECT_EQ(TextReadLine(f), "three");
  EXPECT_FALSE(TextReadLineWith(f, "bps", line));
  EXPECT_TRUE(TextClose(f));
}

TEST_F(TextFileTest, WritesLinesWithCrLfAndFieldsRightAligned) {
  TextFile f;
  ASSERT_TRUE(TextCreate(f, "OUT.TXT"));
  TextWriteLine(f, "first");
  // Without text, the call writes just CR LF.
  TextWriteLine(f);
  TextWrite(f, "[");
  TextWriteField(f, "7:05", 6);   // shorter: spaces in front
  TextWriteField(f, "12345", 5);  // as long as the field
  TextWriteField(f, "1234567", 5);  // longer: written whole
  TextWriteField(f, "", 3);
  TextWriteLine(f, "]");
  ASSERT_TRUE(TextClose(f));
  // After "[" come "  7:05", "12345", "1234567" and three spaces: a field pads but never cuts, and
  // an empty value still takes its full width.
  EXPECT_EQ(ReadHostFile(dir_.file("OUT.TXT")), "first\r\n\r\n[  7:05123451234567   ]\r\n");
}

TEST_F(TextFileTest, LargeWritesArriveWhole) {
  std::string big;
  // 300,000 bytes in one call make four full blocks and 37,920 bytes more. The characters run from
  // space to 'y', so no line end or Ctrl-Z is among them.
  for (int i = 0; i < 300000; ++i) big += static_cast<char>(' ' + i % 90);
  TextFile f;
  ASSERT_TRUE(TextCreate(f, "BIG.TXT"));
  TextWrite(f, big);
  TextWriteLine(f, "end");
  ASSERT_TRUE(TextClose(f));
  EXPECT_EQ(ReadHostFile(dir_.file("BIG.TXT")), big + "end\r\n");
}

TEST_F(TextFileTest, CreateReplacesAnExistingFile) {
  // The old content is longer than the new, so overwriting without truncation would leave a
  // visible remainder.
  WriteHostFile(dir_.file("NOTE.TXT"), "a much longer old content\r\n");
  TextFile f;
  ASSERT_TRUE(TextCreate(f, "NOTE.TXT"));
  TextWriteLine(f, "new");
  ASSERT_TRUE(TextClose(f));
  EXPECT_EQ(ReadHostFile(dir_.file("NOTE.TXT")), "new\r\n");
}

// `after` has to end in "x\r\n": the test strips these three bytes to learn what the append keeps.
struct AppendCase {
  const char* what;
  std::string before;
  std::string after;  // after appending the line "x"
};

TEST_F(TextFileTest, AppendCutsAtTheFirstCtrlZOfTheLast128Bytes) {
  const std::string head72(72, 'h');  // 72 + 128 = 200 bytes
  const std::string tail127(127, 't');
  // The search covers the last 128 bytes only. In a 200-byte file that stretch starts at offset
  // 72: a Ctrl-Z there is cut away with all that follows, while one at offset 71 stays and "x"
  // goes to the very end. If the cut falls on a run of Ctrl-Z reaching back beyond the stretch,
  // the whole run goes.
  const std::vector<AppendCase> cases = {
      {"no Ctrl-Z", "text\r\n", "text\r\nx\r\n"},
      {"empty file", "", "x\r\n"},
      {"Ctrl-Z at the end", "text\r\n\x1A", "text\r\nx\r\n"},
      {"the first of several", "ab\x1A" "cd\x1A", "abx\r\n"},
      {"first byte of the last 128", head72 + "\x1A" + tail127, head72 + "x\r\n"},
      {"one byte before the last 128", std::string(71, 'h') + "\x1A" + std::string(128, 't'),
       std::string(71, 'h') + "\x1A" + std::string(128, 't') + "x\r\n"},
      {"before the last 128 and in them",
       std::string(10, 'h') + "\x1A" + std::string(200, 'm') + "\x1A" + "zz",
       std::string(10, 'h') + "\x1A" + std::string(200, 'm') + "x\r\n"},
      // A mark longer than the stretch goes whole, so that no Ctrl-Z stands
      // between the old text and the new.
      {"text and 200 Ctrl-Z", "TEXT\r\n" + std::string(200, '\x1A'), "TEXT\r\nx\r\n"},
      {"text and 129 Ctrl-Z", "TEXT\r\n" + std::string(129, '\x1A'), "TEXT\r\nx\r\n"},
      {"text and 128 Ctrl-Z", "TEXT\r\n" + std::string(128, '\x1A'), "TEXT\r\nx\r\n"},
      {"1000 Ctrl-Z alone", std::string(1000, '\x1A'), "x\r\n"},
      {"a mark before the run of Ctrl-Z", "A\x1A" "B" + std::string(300, '\x1A'), "A\x1A" "Bx\r\n"},
  };
  for (const AppendCase& c : cases) {
    WriteHostFile(dir_.file("USER1.BBS"), c.before);
    TextFile f;
    ASSERT_TRUE(TextAppend(f, "USER1.BBS")) << c.what;
    const std::string kept = c.after.substr(0, c.after.size() - 3);
    // Checked before the write: HeldBytes is the length left after the cut, for instance 6 for
    // "text\r\n" followed by a Ctrl-Z.
    EXPECT_EQ(f.HeldBytes, static_cast<int32_t>(kept.size())) << c.what;
    TextWriteLine(f, "x");
    ASSERT_TRUE(TextClose(f)) << c.what;
    EXPECT_EQ(ReadHostFile(dir_.file("USER1.BBS")), c.after) << c.what;
  }
}

// Flushed, the text is in the file and the file stays open for more.
TEST_F(TextFileTest, FlushWritesWhatIsBufferedAndKeepsTheFileOpen) {
  TextFile f;
  ASSERT_TRUE(TextCreate(f, "OUT.TXT"));
  TextWriteLine(f, "one");
  ASSERT_TRUE(TextFlush(f));
  // Read while the file is still open, so it is the flush and not the close that put the line
  // there.
  EXPECT_EQ(ReadHostFile(dir_.file("OUT.TXT")), "one\r\n");
  EXPECT_TRUE(f.Buffer.empty());
  TextWriteLine(f, "two");
  ASSERT_TRUE(TextClose(f));
  EXPECT_EQ(ReadHostFile(dir_.file("OUT.TXT")), "one\r\ntwo\r\n");

  ASSERT_TRUE(TextCreate(f, "OUT.TXT"));
  TextWriteLine(f, "lost");
  // Set after TextWriteLine, which only buffers this short line; the failing write is the one made
  // by the flush.
  FaultFailCall(DosService::Write, 1, 5);
  EXPECT_FALSE(TextFlush(f));
  EXPECT_EQ(TakeIoResult(), 5);
  // The close still reports the failure after its code was taken: the file remembers it apart from
  // the pending code. No second code is left, and the handle is released all the same.
  EXPECT_FALSE(TextClose(f));
  EXPECT_EQ(TakeIoResult(), 0);
  EXPECT_EQ(DosOpenHandleCount(), 0);
}

TEST_F(TextFileTest, AppendNeedsAnExistingWritableFile) {
  TextFile f;
  // Appending does not create a missing file.
  EXPECT_FALSE(TextAppend(f, "MISSING.BBS"));
  EXPECT_EQ(TakeIoResult(), kDosFileNotFound);

  WriteHostFile(dir_.file("RO.BBS"), "keep\x1A");
  SetReadOnly(dir_.file("RO.BBS"), true);
  EXPECT_FALSE(TextAppend(f, "RO.BBS"));
  EXPECT_EQ(TakeIoResult(), kDosAccessDenied);
  // The Ctrl-Z is still there, so a refused append has not cut the file.
  EXPECT_EQ(ReadHostFile(dir_.file("RO.BBS")), "keep\x1A");
  EXPECT_EQ(DosOpenHandleCount(), 0);
}

TEST_F(TextFileTest, LongNamesAreUsedWhole) {
  // The first 79 characters of the long name. A file under this name after the create would mean
  // that the name had been cut.
  const std::string name79(79, 'N');
  const std::string longName = name79 + "EXTRA";
  std::filesystem::create_directory(dir_.file(std::string(120, 'd')));
  const std::string nested = std::string(120, 'd') + "/" + longName;
  for (const std::string& name : {longName, nested}) {
    SCOPED_TRACE(name.size());
    TextFile f;
    ASSERT_TRUE(TextCreate(f, name));
    TextWriteLine(f, "made");
    ASSERT_TRUE(TextClose(f));
    EXPECT_FALSE(std::filesystem::exists(dir_.file(name79)));
    ASSERT_TRUE(TextOpenRead(f, name));
    EXPECT_EQ(TextReadLine(f), "made");
    TextClose(f);
    ASSERT_TRUE(TextAppend(f, name));
    TextWriteLine(f, "more");
    TextClose(f);
    EXPECT_EQ(ReadHostFile(dir_.file(name)), "made\r\nmore\r\n");
    EXPECT_TRUE(TextDelete(name));
    EXPECT_FALSE(std::filesystem::exists(dir_.file(name)));
  }
}

TEST_F(TextFileTest, FailuresLeaveAPendingCodeThatIoResultClears) {
  TextFile f;
  EXPECT_FALSE(TextOpenRead(f, "MISSING.TXT"));
  EXPECT_EQ(TakeIoResult(), kDosFileNotFound);
  EXPECT_EQ(TakeIoResult(), 0);

  // A missing directory is told apart from a missing file by its own code.
  EXPECT_FALSE(TextOpenRead(f, "NODIR\\FILE.TXT"));
  EXPECT_EQ(TakeIoResult(), kDosPathNotFound);

  EXPECT_FALSE(TextDelete("MISSING.TXT"));
  EXPECT_EQ(TakeIoResult(), kDosFileNotFound);

  // The first failure stays until it is queried.
  EXPECT_FALSE(TextOpenRead(f, "MISSING.TXT"));
  // This failure's path code is never seen, because the earlier code is still pending.
  EXPECT_FALSE(TextOpenRead(f, "NODIR\\FILE.TXT"));
  EXPECT_EQ(TakeIoResult(), kDosFileNotFound);
  EXPECT_EQ(TakeIoResult(), 0);

  SetPendingIo(42);
  EXPECT_EQ(TakeIoResult(), 42);
  EXPECT_EQ(TakeIoResult(), 0);
}

TEST_F(TextFileTest, AFailedReadEndsTheFileAndLeavesItsCode) {
  WriteHostFile(dir_.file("LOG.TXT"), "one\r\ntwo\r\n");
  TextFile f;
  ASSERT_TRUE(TextOpenRead(f, "LOG.TXT"));
  // Set after the open, and still it hits: opening reads nothing, the first block is fetched by
  // the first TextReadLine.
  FaultFailCall(DosService::Read, 1, kDosAccessDenied);
  // A failed read looks just like the end of the file; only the pending code tells them apart.
  EXPECT_EQ(TextReadLine(f), "");
  EXPECT_TRUE(TextEof(f));
  EXPECT_EQ(TakeIoResult(), kDosAccessDenied);
  // A read failure does not make the close fail, unlike a failed write.
  EXPECT_TRUE(TextClose(f));
  EXPECT_EQ(DosOpenHandleCount(), 0);
}

TEST_F(TextFileTest, AFailedWriteOrCloseReleasesTheHandleAndDropsLaterText) {
  TextFile f;
  ASSERT_TRUE(TextCreate(f, "OUT.TXT"));
  FaultFailCall(DosService::Write, 1, kDosAccessDenied);
  TextWriteLine(f, "lost");
  // The line was only buffered until now, so the write fails inside the close, which must still
  // give up the handle.
  EXPECT_FALSE(TextClose(f));
  EXPECT_EQ(f.Handle, -1);
  EXPECT_EQ(TakeIoResult(), kDosAccessDenied);
  EXPECT_EQ(DosOpenHandleCount(), 0);

  // A block that failed is not followed by later text with a gap before it.
  ResetPlatformForTest();
  ASSERT_TRUE(TextCreate(f, "GAP.TXT"));
  FaultFailCall(DosService::Write, 1, kDosAccessDenied);
  TextWrite(f, std::string(65520, 'a'));
  TextWrite(f, "b");  // fills past the block: the first flush fails
  TextWriteLine(f, "tail");
  EXPECT_FALSE(TextClose(f));
  EXPECT_EQ(TakeIoResult(), kDosAccessDenied);
  // Empty means that "b" and "tail" were dropped as well, though only the first write was set to
  // fail.
  EXPECT_EQ(ReadHostFile(dir_.file("GAP.TXT")), "");

  ResetPlatformForTest();
  ASSERT_TRUE(TextCreate(f, "OUT.TXT"));
  TextWriteLine(f, "kept");
  FaultFailCall(DosService::Close, 1, kDosInvalidHandle);
  EXPECT_FALSE(TextClose(f));
  EXPECT_EQ(f.Handle, -1);
  EXPECT_EQ(TakeIoResult(), kDosInvalidHandle);
  // The close writes the buffer before it closes the handle, so the text is complete even though
  // the close reports failure.
  EXPECT_EQ(ReadHostFile(dir_.file("OUT.TXT")), "kept\r\n");
}

TEST_F(TextFileTest, OpenForReadPassesTheAccessMode) {
  WriteHostFile(dir_.file("MSG.TXT"), "hello\r\n");
  SetReadOnly(dir_.file("MSG.TXT"), true);
  TextFile f;
  ASSERT_TRUE(TextOpenRead(f, "MSG.TXT"));
  EXPECT_EQ(TextReadLine(f), "hello");
  TextClose(f);
  // The refusal comes at the open, not at a later write; the same read-only file opened above with
  // the default mode.
  EXPECT_FALSE(TextOpenRead(f, "MSG.TXT", kDosReadWrite));
  EXPECT_EQ(TakeIoResult(), kDosAccessDenied);
}

TEST_F(TextFileTest, ADirectoryIsNoTextFile) {
  std::filesystem::create_directory(dir_.file("SUB"));
  TextFile f;
  EXPECT_FALSE(TextOpenRead(f, "SUB"));
  // Checks only that some code is pending, not which one.
  EXPECT_NE(TakeIoResult(), 0);
}

}  // namespace
