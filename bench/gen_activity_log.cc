// Writes a big activity log for the scan benchmark: calls of a few dozen
// lines from a pool of callers, most ending in a normal logoff and one in
// every few thousand lines in a dropped carrier, plus the names of the pool
// (one a line) for the user database.
//
//   gen_activity_log LOGFILE SIZE_MIB NAMESFILE [DROP_ONE_IN]
//
// DROP_ONE_IN (default 150): about one call in that many drops carrier.
// Prints the number of calls and of dropped carriers written. The same
// arguments always give the same bytes.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kCallers = 64;
// About one call in 150 drops carrier unless told otherwise; a call is some
// 20 lines.
constexpr uint32_t kDropOneIn = 150;

// The pool is built with literal 8s for the index arithmetic, so this list and kLast must each
// keep at least eight entries.
const char* const kFirst[] = {"JOHN", "MARY", "PAT", "ANN", "BOB", "SUE", "TOM", "EVE"};
const char* const kLast[] = {"SMITH", "JONES", "BROWN", "MILLER", "DAVIS", "WILSON", "MOORE", "TAYLOR"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kSpeeds[] = {"2400", "9600", "14400", "16800", "28800"};
const char* const kBoards[] = {"Main Board", "Sysop Corner", "Programming", "Hardware Help",
                               "For Sale", "Games"};
const char* const kFiles[] = {"PKZ204G.EXE", "QMODEM45.ZIP", "DOOM12.ZIP", "TELIX322.ZIP",
                              "WCDOORS.ZIP", "ANSI.TXT"};

// A xorshift generator with a fixed seed, which is what makes runs repeatable. The state must not
// be zero: shifts and XORs of zero give zero again, and the sequence would stay there.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ULL;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 16);
  }
  // The remainder gives 0 to n - 1, so n must not be 0.
  uint32_t Below(uint32_t n) { return Next() % n; }
};

template <std::size_t N>
const char* Pick(Rng& rng, const char* const (&list)[N]) {
  return list[rng.Below(static_cast<uint32_t>(N))];
}

// Collects lines in memory and hands them to the file in blocks of about 1 MiB. `written` counts
// flushed bytes alone, so the log's length so far is written + buf.size().
struct Writer {
  std::FILE* out = nullptr;
  std::string buf;
  uint64_t written = 0;
  void Line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void Flush() {
    if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size()) {
      std::perror("write");
      std::exit(1);
    }
    written += buf.size();
    buf.clear();
  }
};

void Writer::Line(const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  // vsnprintf returns the length the whole text needed, not what fitted. A text of 600 characters
  // is therefore cut to 511, and the line end still follows it.
  if (n > 0) buf.append(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
  buf += "\r\n";
  if (buf.size() >= (1u << 20)) Flush();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s LOGFILE SIZE_MIB NAMESFILE [DROP_ONE_IN]\n", argv[0]);
    return 2;
  }
  // MiB to bytes: 2 becomes 2097152. Text that is not a number parses as 0, and the log is then
  // empty.
  const uint64_t target = std::strtoull(argv[2], nullptr, 10) << 20;
  const unsigned long dropOneIn = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : kDropOneIn;
  // Zero would make Below divide by zero, and the upper bound lets the later cast to 32 bits keep
  // the value.
  if (dropOneIn < 1 || dropOneIn > 1000000) {
    std::fprintf(stderr, "%s: DROP_ONE_IN must be 1 to 1000000\n", argv[0]);
    return 2;
  }

  std::vector<std::string> callers;
  for (int k = 0; k < kCallers; ++k) {
    // The first name changes with each k and the last name with every eighth, so all 64 pairs
    // differ: k = 10 gives PAT JONES.
    callers.push_back(std::string(kFirst[k % 8]) + " " + kLast[(k / 8) % 8]);
  }
  if (std::FILE* names = std::fopen(argv[3], "wb")) {
    for (const std::string& c : callers) std::fprintf(names, "%s\n", c.c_str());
    std::fclose(names);
  } else {
    std::perror(argv[3]);
    return 1;
  }

  Writer w;
  w.out = std::fopen(argv[1], "wb");
  if (!w.out) {
    std::perror(argv[1]);
    return 1;
  }
  Rng rng;
  uint64_t calls = 0, drops = 0;
  int day = 1, month = 0, minute = 0;
  // Tested between calls only, so the log ends with a whole call and may run past the target by
  // part of one.
  while (w.written + w.buf.size() < target) {
    const int node = 1 + static_cast<int>(rng.Below(4));
    const std::string& who = callers[rng.Below(kCallers)];
    char date[16];
    // Set before the clock moves on, so a call that runs past midnight keeps one date.
    std::snprintf(date, sizeof date, "%02d-%s-94", day, kMonths[month]);
    auto hhmm = [&] {
      // The buffer is shared by all calls of the lambda, so a Line may use its result only once.
      static char t[16];
      minute = (minute + 1 + static_cast<int>(rng.Below(3))) % (24 * 60);
      if (minute < 3 && ++day > 28) {
        day = 1;
        month = (month + 1) % 12;
      }
      std::snprintf(t, sizeof t, "%02d:%02d", minute / 60, minute % 60);
      return t;
    };

    w.Line("%s Waiting for call, node %d", hhmm(), node);
    w.Line("%s RING", hhmm());
    w.Line("%s %s [Node %d] connected at %s bps          %s", hhmm(), who.c_str(), node,
           Pick(rng, kSpeeds), date);
    w.Line("%s Logged on, 60 minutes allowed today", hhmm());
    // 8 to 31 actions; with four opening lines and one closing line, a call takes 13 to 36 lines.
    const int actions = 8 + static_cast<int>(rng.Below(24));
    for (int a = 0; a < actions; ++a) {
      switch (rng.Below(5)) {
        case 0:
          w.Line("%s Read %u new messages in %s", hhmm(), rng.Below(90), Pick(rng, kBoards));
          break;
        case 1:
          w.Line("%s Downloaded %s (%u bytes) Zmodem", hhmm(), Pick(rng, kFiles),
                 10000 + rng.Below(900000));
          break;
        case 2:
          w.Line("%s Entered message #%u to ALL in %s", hhmm(), rng.Below(65000), Pick(rng, kBoards));
          break;
        case 3:
          w.Line("%s Opened door WCDOOR%u", hhmm(), rng.Below(9));
          break;
        default:
          w.Line("%s Searched file list for \"%s\"", hhmm(), Pick(rng, kFiles));
          break;
      }
    }
    const unsigned left = 1 + rng.Below(59);
    // With DROP_ONE_IN 1 the remainder is always 0 and every call drops.
    if (rng.Below(static_cast<uint32_t>(dropOneIn)) == 0) {
      w.Line("%s DROPPING CARRIER, %u minutes remaining.", hhmm(), left);
      ++drops;
    } else {
      w.Line("%s Logoff, %u minutes remaining.", hhmm(), left);
    }
    ++calls;
  }
  // Writes out the last partial block; without it the log would lose its end and the printed byte
  // count would be short.
  w.Flush();
  // stdio may still hold data until the close, so a full disk can first show here.
  if (std::fclose(w.out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%llu calls, %llu dropped carriers, %llu bytes\n",
              static_cast<unsigned long long>(calls), static_cast<unsigned long long>(drops),
              static_cast<unsigned long long>(w.written));
  return 0;
}
