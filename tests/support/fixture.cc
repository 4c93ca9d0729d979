/*
 * Builds byte images of the engine's data and index files, and of the dialog, a stream of page and
 * header records. Tests either fill in a FixtureDb and use DialogBuilder directly, or have
 * ParseFixtureDescription produce both from text. The parser feeds one line at a time to Parser,
 * whose state says which page receives the next entry, and free records are chained only after the
 * last line. BuildDataFile and BuildIndexFile then lay everything out in memory before
 * WriteFixtureDb touches the disk. Counts, links and lengths can be overridden, so inconsistent
 * files can be described too.
 */
#include "tests/support/fixture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace {

// Five 4-byte numbers, two single bytes and one more 4-byte number, as HeaderImage writes them: 20
// + 2 + 4.
constexpr int kHeaderLen = 26;
// Sizes the page record and limits what the text parser accepts; the builders write whatever
// number of entries they are given.
constexpr int kPageEntries = 62;
constexpr int kEntryExtra = 9;  // bytes of an entry beyond its key
constexpr int64_t kMaxFilePos = std::numeric_limits<int32_t>::max();

// Every position of the engine's files is a signed 32-bit number; a fixture
// that needs a bigger one cannot exist on disk.
std::size_t CheckedPos(int64_t pos) {
  // Callers multiply in 64 bits, so a product that is too large arrives here intact and throws
  // instead of wrapping into a plausible offset.
  if (pos < 0 || pos > kMaxFilePos) {
    throw std::invalid_argument("fixture position out of the 32-bit range");
  }
  return static_cast<std::size_t>(pos);
}

// Overwrites in place and grows the string with zeros when needed, never shortening it. Four bytes
// put at offset 12 of a 10-byte string give 16 bytes, with 10 and 11 zero.
void PutBytesAt(std::string& out, std::size_t offset, const std::string& bytes) {
  if (out.size() < offset + bytes.size()) out.resize(offset + bytes.size(), '\0');
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

// An override of 0 means the computed length. The result goes into the index header and also sets
// the width of the index's slot in each row.
int32_t IndexRecLen(const FixtureIndex& ix) {
  return ix.recLenOverride != 0 ? ix.recLenOverride : PageRecLen(ix.keyLen);
}

// Holds only the entries present, packed without padding between them; BuildIndexFile's
// zero-filled buffer supplies the unused rest of the page.
std::string PageImage(const FixturePage& page) {
  std::string out;
  PutLE16(out, static_cast<int32_t>(page.entries.size()));
  PutLE32(out, page.headerLong);
  for (const auto& e : page.entries) out += e;
  return out;
}

}  // namespace

// Keeps the low 16 bits. Going through unsigned gives negative values their two's complement
// bytes, so -1 becomes FF FF.
void PutLE16(std::string& out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>((u >> 8) & 0xFF));
}

// The wide parameter takes signed and unsigned 32-bit values alike; the upper half is dropped, so
// -1 and 4294967295 give the same four bytes.
void PutLE32(std::string& out, int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void SetLE32At(std::string& out, std::size_t offset, int64_t v) {
  std::string le;
  PutLE32(le, v);
  PutBytesAt(out, offset, le);
}

// A 2-byte count and a 4-byte number come before the entries. For 10-byte keys this is 6 + 62 * 19
// = 1184.
int32_t PageRecLen(int keyLen) { return 6 + kPageEntries * (keyLen + kEntryExtra); }

// The numbers in the names are byte offsets: long16 is at 16, byte20 at 20 and long22 at 22.
// Callers that need a value in byte 21 patch the returned string.
std::string HeaderImage(int32_t firstFree, int32_t freeCount, int32_t allocCount,
                        int32_t recLen, int32_t long16, uint8_t byte20, int32_t long22) {
  std::string out;
  PutLE32(out, firstFree);
  PutLE32(out, freeCount);
  PutLE32(out, allocCount);
  PutLE32(out, recLen);
  PutLE32(out, long16);
  out.push_back(static_cast<char>(byte20));
  out.push_back('\0');  // byte 21, reserved
  PutLE32(out, long22);
  return out;
}

// Record 0 is the header and user i of the vector is record i + 1, so with 64-byte records the
// first user starts at offset 64.
std::string BuildDataFile(const FixtureDb& db) {
  // -999 stands for "not overridden", which leaves other negative counts, such as -1, available to
  // tests.
  const int32_t numKeys = db.numKeysOverride != -999
                              ? db.numKeysOverride
                              : static_cast<int32_t>(db.indexes.size());
  std::string header = HeaderImage(db.firstFree, db.freeCount, db.allocCount, db.recLen,
                                   numKeys, db.indexSuspect, db.reserved22);
  header[21] = static_cast<char>(db.reserved21);

  std::string out = header;
  // Pads the header to a full record. A shorter record length leaves all 26 header bytes in place
  // for now.
  if (db.recLen > kHeaderLen) out.resize(static_cast<std::size_t>(db.recLen), '\0');
  if (db.recLen <= 0) return out;  // no place for records

  const std::size_t recLen = static_cast<std::size_t>(db.recLen);
  for (std::size_t i = 0; i < db.users.size(); ++i) {
    const FixtureUser& u = db.users[i];
    // A record is the 4-byte link, the length byte and the name from offset 5, then zeros.
    std::string rec;
    PutLE32(rec, u.link);
    // The length byte is independent of the stored text: an override of 200 is written as 200 even
    // when ten characters follow. Without one, the length is capped at 255 to fit the byte, and it
    // is not lowered when the record cuts the name.
    const int nameLen = u.nameLengthOverride >= 0
                            ? u.nameLengthOverride
                            : static_cast<int>(std::min<std::size_t>(u.name.size(), 255));
    rec.push_back(static_cast<char>(nameLen & 0xFF));
    rec += u.name;
    rec.resize(recLen, '\0');  // pads, or cuts a name that does not fit
    // With RecLen below 26 record 1 starts inside the header: the record wins.
    PutBytesAt(out, CheckedPos(static_cast<int64_t>(i + 1) * db.recLen), rec);
  }
  return out;
}

// The indexes share one file in rows: row n holds page n of each index side by side, and row 0
// holds their headers. With key lengths 10 and 4 the slots are 1184 and 812 bytes and a row is
// 1996, so page 2 of the second index starts at 2 * 1996 + 1184 = 5176.
std::string BuildIndexFile(const FixtureDb& db) {
  // Offset of each index within a row, the sum of the record lengths before it.
  std::vector<int64_t> slot;
  int64_t rowLen = 0;
  // Starting at 0 keeps the header row in the file even when no index has a page.
  int64_t maxPage = 0;
  for (const auto& ix : db.indexes) {
    slot.push_back(rowLen);
    rowLen += IndexRecLen(ix);
    for (const auto& p : ix.pages) {
      if (p.pageNr < 0) throw std::invalid_argument("negative page number in fixture");
      maxPage = std::max<int64_t>(maxPage, p.pageNr);
    }
  }
  // Only negative record length overrides can bring the sum below zero.
  if (rowLen < 0) throw std::invalid_argument("negative row length in fixture");
  // Allocated once with zeros, so page numbers that are skipped and the extra rows read as zero. A
  // highest page of 3 with 2 extra rows gives 6 rows.
  std::string out(CheckedPos((maxPage + 1 + db.extraIndexRows) * rowLen), '\0');
  for (std::size_t i = 0; i < db.indexes.size(); ++i) {
    const FixtureIndex& ix = db.indexes[i];
    std::string header = HeaderImage(ix.firstFree, ix.freeCount, ix.allocCount, IndexRecLen(ix),
                                     ix.hdrLong16, ix.hdrByte20, ix.hdrLong22);
    header[21] = static_cast<char>(ix.reserved21);
    PutBytesAt(out, CheckedPos(slot[i]), header);
  }
  // Pages go in after all the headers, so wherever the two overlap, the page bytes win.
  for (std::size_t i = 0; i < db.indexes.size(); ++i) {
    for (const auto& p : db.indexes[i].pages) {
      PutBytesAt(out, CheckedPos(p.pageNr * rowLen + slot[i]), PageImage(p));
    }
  }
  return out;
}

// Links are 1-based record numbers and -1 ends the chain. With records 2 and 5 deleted, firstFree
// is 2, record 2 links to 5, record 5 to -1, and freeCount is 2. With none deleted the head
// becomes -1 and the count 0.
void ChainFreedRecords(FixtureDb* db) {
  int32_t head = -1;
  int32_t count = 0;
  // Walk backwards so that the chain runs in ascending record order.
  for (std::size_t i = db->users.size(); i-- > 0;) {
    // The loop tests the unsigned index before lowering it, so the first user is still visited and
    // the loop then ends.
    FixtureUser& u = db->users[i];
    if (!u.deleted) continue;
    // Takes the old head before it is replaced; swapping these two steps would link the record to
    // itself.
    u.link = head;
    head = static_cast<int32_t>(i + 1);
    ++count;
  }
  db->firstFree = head;
  db->freeCount = count;
}

// The page number and header value follow the entries, so their place depends on the entry
// lengths. Three 19-byte entries make a record of 6 + 57 + 8 = 71 bytes.
DialogBuilder& DialogBuilder::Page(int keyNr, int32_t pageNr, int32_t headerLong,
                                   const std::vector<std::string>& entries) {
  PutLE16(bytes, static_cast<int32_t>(entries.size()));
  bytes.push_back(static_cast<char>(keyNr & 0xFF));
  bytes.append(3, '\0');
  for (const auto& e : entries) bytes += e;
  PutLE32(bytes, pageNr);
  PutLE32(bytes, headerLong);
  return *this;
}

// 1000 stands where a page record has its entry count, which tells the two kinds apart. The image
// is appended without a length check; with 26 bytes the record is 36 long.
DialogBuilder& DialogBuilder::Header(int keyNr, const std::string& image26,
                                     int32_t previousFreeHead) {
  PutLE16(bytes, 1000);
  bytes.append(2, '\0');
  PutLE16(bytes, keyNr);
  bytes += image26;
  PutLE32(bytes, previousFreeHead);
  return *this;
}

// The end mark is the 2-byte value 2000 alone, again in the place of an entry count.
DialogBuilder& DialogBuilder::End() {
  PutLE16(bytes, 2000);
  return *this;
}

// Adds bytes without any framing, so a test can write a record that is cut short or malformed.
DialogBuilder& DialogBuilder::Raw(const std::string& raw) {
  bytes += raw;
  return *this;
}

void WriteFileBytes(const std::string& hostPath, const std::string& bytes) {
  std::ofstream f(hostPath, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot create " + hostPath);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer, so a write error that appears only then is still caught
  // by the check that follows.
  f.close();
  if (!f) throw std::runtime_error("cannot write " + hostPath);
}

// A file that cannot be opened gives the same empty string as an empty file; a test that must tell
// them apart has to check for existence itself.
std::string ReadFileBytes(const std::string& hostPath) {
  std::ifstream f(hostPath, std::ios::binary);
  if (!f) return std::string();
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFixtureDb(const FixtureDb& db, const std::string& hostBase) {
  WriteFileBytes(hostBase + ".DAT", BuildDataFile(db));
  // Without indexes no .IX is written, and one left from an earlier call stays as it was.
  if (!db.indexes.empty()) WriteFileBytes(hostBase + ".IX", BuildIndexFile(db));
}

// ---------------------------------------------------------------------------
// The readable description (format in tools/README.md).

namespace {

// Refers to the line without copying it, so the string must outlive the cursor.
struct Cursor {
  const std::string& line;
  std::size_t pos = 0;

  void SkipBlanks() {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos >= line.size();
  }
  // Trims only the ends: blanks inside stay, which lets an unquoted name hold several words.
  std::string Rest() {
    SkipBlanks();
    std::string r = line.substr(pos);
    while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.pop_back();
    pos = line.size();
    return r;
  }
  std::string PeekWord() {
    const std::size_t save = pos;
    std::string w = Word();
    pos = save;
    return w;
  }
  // Returns an empty string at the end of the line instead of failing; ParseNumber refuses that,
  // so a missing value is reported as a bad one.
  std::string Word() {
    SkipBlanks();
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    return line.substr(start, pos - start);
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks may stand anywhere, even between the two digits of a byte. The output is touched only
// after all digits are checked, and text without digits succeeds with no bytes.
bool ParseHex(const std::string& text, std::string* out) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (HexDigit(c) < 0) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<char>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
  }
  return true;
}

// Accepts a sign followed by decimal or 0x digits, with both limits inclusive: "-0x10" gives -16.
// On failure the output keeps its old value.
bool ParseNumber(const std::string& word, int64_t lo, int64_t hi, int64_t* out) {
  if (word.empty()) return false;
  std::size_t i = 0;
  bool negative = false;
  if (word[0] == '-' || word[0] == '+') {
    negative = word[0] == '-';
    i = 1;
  }
  int base = 10;
  // At least one character must follow the prefix; a bare "0x" stays decimal and fails at the x.
  if (word.size() > i + 2 && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= word.size()) return false;
  int64_t v = 0;
  for (; i < word.size(); ++i) {
    const int d = HexDigit(word[i]);
    if (d < 0 || d >= base) return false;
    v = v * base + d;
    // Tested after each digit, so v is at most 2^33 before the next multiplication and cannot
    // overflow 64 bits, however long the word is.
    if (v > (int64_t{1} << 33)) return false;  // far beyond any field
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Parses one quoted text (the cursor stands on the opening quote): \\, \"
// and \xHH are the escapes.
bool ParseQuoted(Cursor& c, std::string* out) {
  const std::string& s = c.line;
  std::size_t i = c.pos + 1;
  out->clear();
  while (i < s.size() && s[i] != '"') {
    if (s[i] == '\\') {
      if (i + 1 >= s.size()) return false;
      const char e = s[i + 1];
      if (e == '\\' || e == '"') {
        out->push_back(e);
        i += 2;
      } else if (e == 'x' && i + 3 < s.size() && HexDigit(s[i + 2]) >= 0 &&
                 HexDigit(s[i + 3]) >= 0) {
        // Takes exactly two digits, so \x414 is the byte 41 hex followed by the character 4.
        out->push_back(static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3])));
        i += 4;
      } else {
        return false;
      }
    } else {
      out->push_back(s[i++]);
    }
  }
  // The text ran out before a closing quote. The cursor moves only on success, to just past that
  // quote, and callers then refuse trailing text through AtEnd.
  if (i >= s.size()) return false;
  c.pos = i + 1;
  return true;
}

// One byte value: "quoted text", hex:0A0B.. or a bare word taken as text.
bool ParseValue(Cursor& c, std::string* out) {
  c.SkipBlanks();
  if (c.pos >= c.line.size()) return false;
  if (c.line[c.pos] == '"') return ParseQuoted(c, out);
  const std::string w = c.Word();
  // The digits must follow within the same word, so blanks cannot separate bytes here as they can
  // in `dialog raw`.
  if (w.rfind("hex:", 0) == 0) return ParseHex(w.substr(4), out);
  *out = w;
  return true;
}

// Keeps the state between lines. A page line opens a target, the entry lines after it fill that
// target, and the next other command closes it. The first failure leaves its reason in `error` and
// ends the parse.
struct Parser {
  FixtureDb* db = nullptr;
  DialogBuilder dialog;
  bool hasDialog = false;
  // Set when a header line gives firstfree or freecount; the deleted records are then not chained
  // automatically.
  bool explicitFree = false;
  bool anyDeleted = false;
  // Where the next `entry` line goes.
  enum class Target { kNone, kIndexPage, kDialogPage } target = Target::kNone;
  // Points into the last index's page vector, which a later page or index line may reallocate. It
  // is used only while target is kIndexPage, and such lines reset the target before they add
  // anything.
  FixturePage* page = nullptr;
  int pageEntryLen = 0;  // 0 = taken as written
  int dialogKey = 0;
  int32_t dialogPageNr = 0, dialogHeaderLong = 0;
  // Collected until the page closes, because the record starts with their number.
  std::vector<std::string> dialogEntries;
  std::string error;

  bool Fail(const std::string& why) {
    error = why;
    return false;
  }

  // Does nothing but clear the target when no dialog page is open, so it can be called before each
  // command.
  void FinishDialogPage() {
    if (target == Target::kDialogPage) {
      dialog.Page(dialogKey, dialogPageNr, dialogHeaderLong, dialogEntries);
      dialogEntries.clear();
    }
    target = Target::kNone;
  }

  // key value key value ... into a table of named numbers.
  bool Fields(Cursor& c, const std::vector<std::pair<const char*, int64_t*>>& table,
              const std::vector<std::pair<int64_t, int64_t>>& ranges,
              std::vector<bool>* seen = nullptr) {
    // Fields not named keep the value the caller put in, and the last of a repeated field wins.
    // `ranges`, and `seen` when given, must match the table position by position.
    while (!c.AtEnd()) {
      const std::string name = c.Word();
      std::size_t k = 0;
      while (k < table.size() && name != table[k].first) ++k;
      if (k == table.size()) return Fail("unknown field '" + name + "'");
      const std::string value = c.Word();
      if (!ParseNumber(value, ranges[k].first, ranges[k].second, table[k].second)) {
        return Fail("bad value '" + value + "' for " + name);
      }
      if (seen) (*seen)[k] = true;
    }
    return true;
  }

  bool Line(const std::string& line) {
    Cursor c{line};
    const std::string cmd = c.Word();
    // Returns before the page is closed, so blank lines and comments may stand between its
    // entries.
    if (cmd.empty() || cmd[0] == '#') return true;
    if (cmd == "entry") return Entry(c);
    FinishDialogPage();
    if (cmd == "reclen") return Number(c, &db->recLen, 0, kMaxFilePos);
    if (cmd == "suspect") {
      int32_t v = 0;
      if (!Number(c, &v, 0, 255)) return false;
      db->indexSuspect = static_cast<uint8_t>(v);
      return true;
    }
    if (cmd == "numkeys") return Number(c, &db->numKeysOverride, INT32_MIN, INT32_MAX);
    if (cmd == "extrarows") return Number(c, &db->extraIndexRows, 0, 1000000);
    if (cmd == "header") return Header(c);
    if (cmd == "user") return User(c);
    if (cmd == "index") return Index(c);
    if (cmd == "page") return Page(c);
    if (cmd == "dialog") return Dialog(c);
    return Fail("unknown line '" + cmd + "'");
  }

  // Expects one number and nothing after it, and stores it only when both hold. The limits passed
  // in must fit 32 bits for the cast to keep the value.
  bool Number(Cursor& c, int32_t* out, int64_t lo, int64_t hi) {
    const std::string w = c.Word();
    int64_t v = 0;
    if (!ParseNumber(w, lo, hi, &v)) return Fail("bad number '" + w + "'");
    if (!c.AtEnd()) return Fail("unexpected text after the number");
    *out = static_cast<int32_t>(v);
    return true;
  }

  bool Header(Cursor& c) {
    // Starts from the current values, so several header lines add to each other instead of
    // resetting the fields they omit.
    int64_t ff = db->firstFree, fc = db->freeCount, ac = db->allocCount;
    int64_t r21 = db->reserved21, r22 = db->reserved22;
    std::vector<bool> seen(5, false);
    if (!Fields(c,
                {{"firstfree", &ff}, {"freecount", &fc}, {"alloccount", &ac},
                 {"reserved21", &r21}, {"reserved22", &r22}},
                {{INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX},
                 {0, 255}, {INT32_MIN, INT32_MAX}},
                &seen)) {
      return false;
    }
    // Positions 0 and 1 are firstfree and freecount in the table above; reordering it means
    // changing this test.
    if (seen[0] || seen[1]) explicitFree = true;
    db->firstFree = static_cast<int32_t>(ff);
    db->freeCount = static_cast<int32_t>(fc);
    db->allocCount = static_cast<int32_t>(ac);
    db->reserved21 = static_cast<uint8_t>(r21);
    db->reserved22 = static_cast<int32_t>(r22);
    return true;
  }

  bool User(Cursor& c) {
    FixtureUser u;
    for (;;) {
      // Options come before the name, and peeking leaves the first word that is not an option for
      // it. `user deleted link=7 JOHN SMITH` sets both options and keeps the two-word name. A name
      // that itself begins like an option has to be quoted.
      const std::string w = c.PeekWord();
      if (w == "deleted") {
        u.deleted = true;
      } else if (w.rfind("link=", 0) == 0 || w.rfind("namelen=", 0) == 0) {
        const bool isLink = w[0] == 'l';
        int64_t v = 0;
        const std::string num = w.substr(isLink ? 5 : 8);
        if (!ParseNumber(num, isLink ? INT32_MIN : 0, isLink ? INT32_MAX : 255, &v)) {
          return Fail("bad value in '" + w + "'");
        }
        if (isLink) {
          u.link = static_cast<int32_t>(v);
          // Lets the final chaining put this link back after it has overwritten it.
          u.explicitLink = true;
        } else {
          u.nameLengthOverride = static_cast<int>(v);
        }
      } else {
        break;
      }
      c.Word();
    }
    c.SkipBlanks();
    if (c.pos < c.line.size() && c.line[c.pos] == '"') {
      if (!ParseQuoted(c, &u.name)) return Fail("bad quoted name");
      if (!c.AtEnd()) return Fail("unexpected text after the quoted name");
    } else {
      // Unquoted names lose blanks at both ends and may be empty; quotes keep blanks and allow
      // escaped bytes.
      u.name = c.Rest();
    }
    if (u.deleted) anyDeleted = true;
    db->users.push_back(u);
    return true;
  }

  bool Index(Cursor& c) {
    FixtureIndex ix;
    // Key length falls back to the structure's own default, the rest to zero, and a record length
    // of zero means computed from the key.
    int64_t keyLen = ix.keyLen, recLen = 0, ff = 0, fc = 0, ac = 0, l16 = 0, b20 = 0, r21 = 0,
            l22 = 0;
    if (!Fields(c,
                {{"keylen", &keyLen}, {"reclen", &recLen}, {"firstfree", &ff},
                 {"freecount", &fc}, {"alloccount", &ac}, {"long16", &l16}, {"byte20", &b20},
                 {"reserved21", &r21}, {"long22", &l22}},
                {{0, 255}, {INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX},
                 {INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX},
                 {0, 255}, {0, 255}, {INT32_MIN, INT32_MAX}})) {
      return false;
    }
    ix.keyLen = static_cast<int>(keyLen);
    ix.recLenOverride = static_cast<int32_t>(recLen);
    ix.firstFree = static_cast<int32_t>(ff);
    ix.freeCount = static_cast<int32_t>(fc);
    ix.allocCount = static_cast<int32_t>(ac);
    ix.hdrLong16 = static_cast<int32_t>(l16);
    ix.hdrByte20 = static_cast<uint8_t>(b20);
    ix.reserved21 = static_cast<uint8_t>(r21);
    ix.hdrLong22 = static_cast<int32_t>(l22);
    db->indexes.push_back(ix);
    return true;
  }

  // Belongs to the most recent index line. Numbers start at 1 because row 0 holds the headers.
  bool Page(Cursor& c) {
    if (db->indexes.empty()) return Fail("page before any index");
    const std::string nr = c.Word();
    int64_t pageNr = 0;
    if (!ParseNumber(nr, 1, INT32_MAX, &pageNr)) return Fail("bad page number '" + nr + "'");
    int64_t headerLong = 0;
    if (!Fields(c, {{"headerlong", &headerLong}}, {{INT32_MIN, UINT32_MAX}})) return false;
    FixtureIndex& ix = db->indexes.back();
    FixturePage p;
    p.pageNr = static_cast<int32_t>(pageNr);
    // The range admits signed and unsigned spellings, and this cast gives both the same bits:
    // 4294967295 is stored as -1.
    p.headerLong = static_cast<int32_t>(static_cast<uint32_t>(headerLong));
    ix.pages.push_back(p);
    // Taken after the push, since the vector holds a copy and entries must go into that copy.
    page = &ix.pages.back();
    pageEntryLen = ix.keyLen + kEntryExtra;
    target = Target::kIndexPage;
    return true;
  }

  bool Entry(Cursor& c) {
    if (target == Target::kNone) return Fail("entry outside a page");
    std::string bytes;
    if (!ParseValue(c, &bytes)) return Fail("bad entry value");
    if (!c.AtEnd()) return Fail("unexpected text after the entry");
    // With a known length, here 19 for 10-byte keys, shorter entries are filled with zeros and
    // longer ones refused. Unpadded entries in an index page would shift those after them.
    if (pageEntryLen > 0) {
      if (static_cast<int>(bytes.size()) > pageEntryLen) {
        return Fail("entry longer than " + std::to_string(pageEntryLen) + " bytes");
      }
      bytes.resize(static_cast<std::size_t>(pageEntryLen), '\0');
    }
    std::vector<std::string>& list =
        target == Target::kIndexPage ? page->entries : dialogEntries;
    if (list.size() >= static_cast<std::size_t>(kPageEntries)) {
      return Fail("more than 62 entries in a page");
    }
    list.push_back(bytes);
    return true;
  }

  bool Dialog(Cursor& c) {
    hasDialog = true;
    const std::string what = c.Word();
    // Accepted as a dialog line but adds no bytes.
    if (what == "filler") return c.AtEnd() ? true : Fail("unexpected text after filler");
    if (what == "end") {
      dialog.End();
      return c.AtEnd() ? true : Fail("unexpected text after end");
    }
    if (what == "raw") {
      std::string bytes;
      if (!ParseHex(c.Rest(), &bytes)) return Fail("bad hex in dialog raw");
      dialog.Raw(bytes);
      return true;
    }
    if (what == "page") {
      // Omitted fields give key 1, page 1 and header value 0. Unlike an index page, the page
      // number may be zero or negative here.
      int64_t key = 1, nr = 1, hl = 0;
      if (!Fields(c, {{"key", &key}, {"page", &nr}, {"headerlong", &hl}},
                  {{0, 255}, {INT32_MIN, INT32_MAX}, {INT32_MIN, UINT32_MAX}})) {
        return false;
      }
      // Only noted for now; FinishDialogPage writes the record once its entries are complete.
      dialogKey = static_cast<int>(key);
      dialogPageNr = static_cast<int32_t>(nr);
      dialogHeaderLong = static_cast<int32_t>(static_cast<uint32_t>(hl));
      // Entries are padded to the key's entry length when that index is known.
      pageEntryLen = key >= 1 && key <= static_cast<int64_t>(db->indexes.size())
                         ? db->indexes[static_cast<std::size_t>(key - 1)].keyLen + kEntryExtra
                         : 0;
      target = Target::kDialogPage;
      return true;
    }
    if (what == "header") return DialogHeader(c);
    return Fail("unknown dialog record '" + what + "'");
  }

  bool DialogHeader(Cursor& c) {
    int64_t key = 0, ff = 0, fc = 0, ac = 0, rl = 0, l16 = 0, b20 = 0, l22 = 0, prev = -2;
    std::string image;
    bool haveImage = false;
    std::vector<std::pair<const char*, int64_t*>> table = {
        {"key", &key},       {"firstfree", &ff}, {"freecount", &fc}, {"alloccount", &ac},
        {"reclen", &rl},     {"long16", &l16},   {"byte20", &b20},   {"long22", &l22},
        {"prevfree", &prev}};
    std::vector<std::pair<int64_t, int64_t>> ranges(table.size(), {INT32_MIN, INT32_MAX});
    // Positions 0 and 6 are key and byte20, narrowed to the 2 bytes and 1 byte they occupy; they
    // must move with the table.
    ranges[0] = {0, 65535};
    ranges[6] = {0, 255};
    // `image HEX` may stand anywhere among the fields.
    while (!c.AtEnd()) {
      if (c.PeekWord() == "image") {
        c.Word();
        std::string hex = c.Word();
        // The hex is a single word here, so it takes 52 digits without blanks.
        if (!ParseHex(hex, &image) || image.size() != kHeaderLen) {
          return Fail("image needs 26 bytes of hex");
        }
        haveImage = true;
        continue;
      }
      const std::string name = c.Word();
      // Fields would read `image` as an unknown name, so each pair is passed to it alone. The pair
      // needs a variable of its own because the cursor only refers to it.
      std::string pair = name + " " + c.Word();
      Cursor one{pair};
      if (!Fields(one, table, ranges)) return false;
    }
    // key and prevfree lie outside the 26 bytes, so they may accompany an image.
    if (haveImage && (ff || fc || ac || rl || l16 || b20 || l22)) {
      return Fail("give either image or header fields");
    }
    if (!haveImage) {
      image = HeaderImage(static_cast<int32_t>(ff), static_cast<int32_t>(fc),
                          static_cast<int32_t>(ac), static_cast<int32_t>(rl),
                          static_cast<int32_t>(l16), static_cast<uint8_t>(b20),
                          static_cast<int32_t>(l22));
    }
    dialog.Header(static_cast<int>(key), image, static_cast<int32_t>(prev));
    return true;
  }
};

}  // namespace

// Clears the database first. On failure it holds what the earlier lines described, `dialog` is
// left untouched, and `error`, which may be null, gets the line number and reason.
bool ParseFixtureDescription(const std::string& text, FixtureDb* db, std::string* dialog,
                             std::string* error) {
  *db = FixtureDb();
  Parser p;
  p.db = db;
  std::istringstream in(text);
  std::string line;
  int lineNr = 0;
  while (std::getline(in, line)) {
    ++lineNr;
    // getline leaves the CR of a CR LF ending, which would otherwise count as part of the last
    // word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!p.Line(line)) {
      if (error) *error = "line " + std::to_string(lineNr) + ": " + p.error;
      return false;
    }
  }
  // The last dialog page has no following command to close it; without this call its record would
  // be lost.
  p.FinishDialogPage();
  if (p.anyDeleted && !p.explicitFree) {
    // Chain the deleted records, keeping any link written out by hand.
    std::vector<std::pair<std::size_t, int32_t>> kept;
    // ChainFreedRecords overwrites the link of each deleted record, so handwritten ones are saved
    // and put back. With records 1 to 3 deleted and link=9 on record 2, the links end as 2, 9 and
    // -1, while the head stays 1 and the count 3.
    for (std::size_t i = 0; i < db->users.size(); ++i) {
      if (db->users[i].explicitLink) kept.push_back({i, db->users[i].link});
    }
    ChainFreedRecords(db);
    for (const auto& k : kept) db->users[k.first].link = k.second;
  }
  *dialog = p.hasDialog ? p.dialog.bytes : std::string();
  return true;
}
