#include "platform/posix/dir_cache.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/out_of_memory.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace {

// A handful of directories is all a run uses: the current one, the
// user-file directory, the database directory and their parents.
constexpr std::size_t kMaxListings = 16;
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The names of one directory: their bytes in one arena, each followed by a
// NUL, found through an open-addressed table keyed by the folded name. Some
// 40 bytes a name, where a map of sets of strings took some 200: a user-file
// directory may hold tens of thousands of notices.
struct NameSlot {
  uint32_t At = 0;  // 1 + the name's offset in the arena; kEmpty, kGone
  uint32_t Hash = 0;
};
constexpr uint32_t kEmpty = 0;
constexpr uint32_t kGone = UINT32_MAX;
constexpr std::size_t kMinSlots = 16;

struct Names {
  std::string Arena;
  std::vector<NameSlot> Slots;  // a power of two in size, or none
  std::size_t Live = 0;
  std::size_t Filled = 0;   // live names and removed ones
  std::size_t Garbage = 0;  // arena bytes of removed names
};

uint32_t FoldedHash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (char ch : name) {
    h ^= static_cast<unsigned char>(FoldCase(ch));
    h *= 16777619u;
  }
  return h;
}

bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

std::string_view NameAt(const Names& t, uint32_t at) { return t.Arena.data() + (at - 1); }

// Whether a rehash also packs the arena, leaving out the names deleted.
enum class Packing { Kept, Compacted };

// A table of room for `live` names at most half full; the arena compacted
// when `packing` says so.

void Rehash(Names& t, std::size_t live, Packing packing) {
  const bool compact = packing == Packing::Compacted;
  std::size_t size = kMinSlots;
  while (size < 2 * live) size *= 2;
  std::vector<NameSlot> slots(size);
  std::string arena;
  if (compact) arena.reserve(t.Arena.size() - t.Garbage);
  for (const NameSlot& old : t.Slots) {
    if (old.At == kEmpty || old.At == kGone) continue;
    NameSlot moved = old;
    if (compact) {
      const std::string_view name = NameAt(t, old.At);
      moved.At = static_cast<uint32_t>(arena.size() + 1);
      arena.append(name.data(), name.size() + 1);
    }
    std::size_t i = moved.Hash & (size - 1);
    while (slots[i].At != kEmpty) i = (i + 1) & (size - 1);
    slots[i] = moved;
  }
  t.Slots = std::move(slots);
  t.Filled = t.Live;
  if (compact) {
    t.Arena = std::move(arena);
    t.Garbage = 0;
  }
}

// Adds a name unless it is there already. False when the arena is full.
bool AddName(Names& t, std::string_view name) {
  if (t.Arena.size() + name.size() + 1 >= kGone) return false;
  if ((t.Filled + 1) * 4 > t.Slots.size() * 3) Rehash(t, t.Live + 1, Packing::Kept);
  const uint32_t h = FoldedHash(name);
  const std::size_t mask = t.Slots.size() - 1;
  std::size_t free = t.Slots.size();
  std::size_t i = h & mask;
  for (; t.Slots[i].At != kEmpty; i = (i + 1) & mask) {
    const NameSlot& s = t.Slots[i];
    if (s.At == kGone) {
      if (free == t.Slots.size()) free = i;
    } else if (s.Hash == h && NameAt(t, s.At) == name) {
      return true;
    }
  }
  if (free == t.Slots.size()) {
    free = i;
    ++t.Filled;
  }
  t.Slots[free] = NameSlot{static_cast<uint32_t>(t.Arena.size() + 1), h};
  t.Arena.append(name.data(), name.size());
  t.Arena.push_back('\0');
  ++t.Live;
  return true;
}

void RemoveName(Names& t, std::string_view name) {
  if (t.Slots.empty()) return;
  const uint32_t h = FoldedHash(name);
  const std::size_t mask = t.Slots.size() - 1;
  for (std::size_t i = h & mask; t.Slots[i].At != kEmpty; i = (i + 1) & mask) {
    NameSlot& s = t.Slots[i];
    if (s.At == kGone || s.Hash != h || NameAt(t, s.At) != name) continue;
    s.At = kGone;
    --t.Live;
    t.Garbage += name.size() + 1;
    // A directory emptied and filled again must not grow without end.
    if (t.Garbage > 4096 && t.Garbage * 2 > t.Arena.size()) Rehash(t, t.Live, Packing::Compacted);
    return;
  }
}

// How many names match `name` with case ignored; *first gets the first of
// them in byte order.
std::size_t FindName(const Names& t, std::string_view name, std::string* first) {
  if (t.Slots.empty()) return 0;
  const uint32_t h = FoldedHash(name);
  const std::size_t mask = t.Slots.size() - 1;
  std::size_t n = 0;
  std::string_view best;
  for (std::size_t i = h & mask; t.Slots[i].At != kEmpty; i = (i + 1) & mask) {
    const NameSlot& s = t.Slots[i];
    if (s.At == kGone || s.Hash != h) continue;
    const std::string_view candidate = NameAt(t, s.At);
    if (!SameFolded(candidate, name)) continue;
    if (n == 0 || candidate < best) best = candidate;
    ++n;
  }
  if (n > 0) first->assign(best);
  return n;
}

struct Listing {
  std::string Path;
  dev_t Dev = 0;
  ino_t Ino = 0;
  struct timespec Mtime = {};
  struct timespec Ctime = {};
  int Wd = -1;
  // Change notices were applied since the times were taken: the next
  // lookup takes them again instead of comparing.
  bool Restat = false;
  // The change notices alone keep it exact: a pinned directory (always the
  // same one) on a local file system, where every change comes as one.
  bool NoticesSuffice = false;
  uint64_t LastUse = 0;
  Names Entries;
};

// The listings stay exact through the kernel's change notices, which are
// queued before the changing call returns. A directory changed where no
// notice reaches us (another machine's share) shows as new times instead,
// and is read again.
struct Cache {
  bool Enabled = true;
  bool Watching = true;  // false once the watches were given back
  int Fd = -1;
  bool Forked = false;  // set in a forked child, which must not use fd
  bool Unavailable = false;
  uint64_t Clock = 0;
  std::vector<Listing> Listings;
  std::vector<std::string> Expected;  // kept from their first lookup
  std::vector<std::pair<std::string, int>> Seen;  // looked in, not kept: how often
};

void NoteFork();

// The name of a directory held open by the process (a pinned one): it
// names that very directory while the run lasts.
constexpr std::string_view kOwnDescriptors = "/proc/self/fd/";

bool NamesADescriptor(const std::string& dir) {
  return dir.size() > kOwnDescriptors.size() && dir.compare(0, kOwnDescriptors.size(), kOwnDescriptors) == 0;
}

// File systems whose every change of a directory comes as a change notice:
// the local ones. A network share's (NFS, SMB, 9p, a FUSE or an emulator's
// share), and an overlay's lower layers, change where none comes.
bool NoticesSeeEveryChange(int dirFd) {
  struct statfs fs;
  if (fstatfs(dirFd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
    case 0x2FC12FC1UL:  // zfs
      return true;
    default:
      return false;
  }
}

// Set once the cache is made: a stop for want of memory may come while it
// is being made, and must not make it again.
Cache* gCache = nullptr;

Cache& State() {
  static Cache* cache = [] {
    pthread_atfork(nullptr, nullptr, NoteFork);
    return gCache = new Cache;  // never destroyed: usable until the very end
  }();
  return *cache;
}

void NoteFork() { State().Forked = true; }

bool Listed(const std::vector<std::string>& dirs, const std::string& dir) {
  for (const std::string& d : dirs) {
    if (d == dir) return true;
  }
  return false;
}

// Whether the directory is worth a kept listing now: expected, or looked in
// twice before. A run looks in most directories once or twice (the
// database's for its journal, the current one for the letter, whose absence
// is asked twice): a kept listing would cost them a watch and a second read.
constexpr int kLookupsBeforeKeeping = 2;

bool WorthKeeping(Cache& c, const std::string& dir) {
  if (Listed(c.Expected, dir)) return true;
  for (auto& seen : c.Seen) {
    if (seen.first == dir) return ++seen.second > kLookupsBeforeKeeping;
  }
  if (c.Seen.size() >= kMaxListings) c.Seen.erase(c.Seen.begin());
  c.Seen.emplace_back(dir, 1);
  return false;
}

void Drop(Cache& c, std::size_t i) {
  const int wd = c.Listings[i].Wd;
  c.Listings.erase(c.Listings.begin() + static_cast<std::ptrdiff_t>(i));
  for (const Listing& l : c.Listings) {
    if (l.Wd == wd) return;  // the same directory under another spelling
  }
  if (c.Fd >= 0) inotify_rm_watch(c.Fd, wd);
}

void DropAll(Cache& c) {
  while (!c.Listings.empty()) Drop(c, c.Listings.size() - 1);
}

// A forked child shares the parent's notice queue; reading it would take
// the parent's notices away, so the child starts its own.
// Told by a fork handler rather than by asking for the process id, which
// would cost a system call on every lookup.
void LeaveParentsQueue(Cache& c) {
  if (!c.Forked) return;
  if (c.Fd >= 0) close(c.Fd);
  c.Fd = -1;
  c.Listings.clear();
  c.Unavailable = false;
  c.Forked = false;
}

bool Ready(Cache& c) {
  if (c.Fd < 0 && !c.Unavailable) {
    c.Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (c.Fd < 0) c.Unavailable = true;
  }
  return c.Fd >= 0;
}

void Apply(Cache& c, const struct inotify_event& ev, std::string_view name) {
  if (ev.mask & IN_Q_OVERFLOW) {
    DropAll(c);
    return;
  }
  for (std::size_t i = c.Listings.size(); i-- > 0;) {
    Listing& l = c.Listings[i];
    if (l.Wd != ev.wd) continue;
    if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      Drop(c, i);
      continue;
    }
    l.Restat = true;
    if (name.empty()) continue;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      if (!AddName(l.Entries, name)) Drop(c, i);
    } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
      RemoveName(l.Entries, name);
    }
  }
}

void Drain(Cache& c) {
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = read(c.Fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      DropAll(c);  // no way to know what was missed
      return;
    }
    std::size_t off = 0;
    const std::size_t total = static_cast<std::size_t>(n);
    while (off + sizeof(struct inotify_event) <= total) {
      struct inotify_event ev;
      std::memcpy(&ev, buf + off, sizeof ev);
      const std::size_t nameAt = off + sizeof ev;
      if (nameAt + ev.len > total) break;
      const char* raw = buf + nameAt;
      Apply(c, ev, std::string_view(raw, strnlen(raw, ev.len)));
      off = nameAt + ev.len;
    }
    // A read takes every notice that fits: with room left for the largest
    // one, the queue was empty, and asking again would only cost a call.
    if (total + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) return;
  }
}

bool ReadDirectly(const std::string& dir, const std::string& name, std::string* spelled,
                  std::size_t* spellings) {
  DIR* d = opendir(dir.c_str());
  if (!d && errno == ENOMEM) OutOfMemory();
  if (!d) return false;
  std::size_t n = 0;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string_view candidate = e->d_name;
    if (!SameFolded(candidate, name)) continue;
    if (n == 0 || candidate < *spelled) spelled->assign(candidate);
    ++n;
  }
  closedir(d);
  if (spellings) *spellings = n;
  return n > 0;
}

Listing* Build(Cache& c, const std::string& dir) {
  if (c.Listings.size() >= kMaxListings) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < c.Listings.size(); ++i) {
      if (c.Listings[i].LastUse < c.Listings[oldest].LastUse) oldest = i;
    }
    Drop(c, oldest);
  }
  // Watch first, then read: a change made while reading arrives as a notice
  // and is applied on top, which leaves the listing right either way.
  const int wd = inotify_add_watch(c.Fd, dir.c_str(), kWatchMask);
  if (wd < 0) return nullptr;
  c.Listings.emplace_back();
  Listing& l = c.Listings.back();
  l.Path = dir;
  l.Wd = wd;
  struct stat st;
  DIR* d = stat(dir.c_str(), &st) == 0 ? opendir(dir.c_str()) : nullptr;
  if (!d && errno == ENOMEM) OutOfMemory();
  if (!d) {
    Drop(c, c.Listings.size() - 1);
    return nullptr;
  }
  l.Dev = st.st_dev;
  l.Ino = st.st_ino;
  l.Mtime = st.st_mtim;
  l.Ctime = st.st_ctim;
  bool whole = true;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!AddName(l.Entries, e->d_name)) {
      whole = false;
      break;
    }
  }
  l.NoticesSuffice = whole && NamesADescriptor(dir) && NoticesSeeEveryChange(dirfd(d));
  closedir(d);
  if (!whole) {
    Drop(c, c.Listings.size() - 1);
    return nullptr;
  }
  l.Entries.Arena.shrink_to_fit();
  return &l;
}

// Forgets every listing; with `enabled` false directories are read directly
// from now on.
void Restart(Cache& c, bool enabled) {
  if (c.Fd >= 0 && !c.Forked) {
    DropAll(c);
  } else {
    c.Listings.clear();
  }
  c.Seen.clear();
  c.Enabled = enabled;
  c.Watching = true;
}

}  // namespace

void DirCacheExpect(const std::string& dirIn) {
  const std::string dir = dirIn.empty() ? "." : dirIn;
  Cache& c = State();
  if (!Listed(c.Expected, dir)) c.Expected.push_back(dir);
  // A directory pinned anew: a descriptor's name may now name another one.
  if (c.Forked || c.Fd < 0) return;
  for (std::size_t i = c.Listings.size(); i-- > 0;) {
    if (c.Listings[i].Path == dir) Drop(c, i);
  }
}

void DirCacheStopWatching() {
  if (gCache == nullptr) return;  // nothing watched yet
  Cache& c = *gCache;
  LeaveParentsQueue(c);
  DropAll(c);
  c.Watching = false;
  // The queue itself stays open: closed now, it would wait here for the
  // watches just given back; at the exit it no longer has any.
}

bool DirFindCaseBlind(const std::string& dirIn, const std::string& name, std::string* spelled,
                      std::size_t* spellings) {
  const std::string dir = dirIn.empty() ? "." : dirIn;
  if (spellings) *spellings = 0;
  Cache& c = State();
  if (bool enabled = true; SeamDirCacheRestart(&enabled)) Restart(c, enabled);
  if (!c.Enabled || !c.Watching) return ReadDirectly(dir, name, spelled, spellings);
  LeaveParentsQueue(c);
  if (c.Fd >= 0) Drain(c);

  std::size_t at = c.Listings.size();
  for (std::size_t i = 0; i < c.Listings.size(); ++i) {
    if (c.Listings[i].Path == dir) at = i;
  }
  // A name looked for once in a directory costs no watch.
  if (at == c.Listings.size() && !WorthKeeping(c, dir)) return ReadDirectly(dir, name, spelled, spellings);

  Listing* found = nullptr;
  // Kept exact by the notices just read: no look at the directory itself.
  if (at < c.Listings.size() && c.Listings[at].NoticesSuffice) {
    found = &c.Listings[at];
    found->LastUse = ++c.Clock;
    const std::size_t n = FindName(found->Entries, name, spelled);
    if (spellings) *spellings = n;
    return n > 0;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (at < c.Listings.size()) {
    Listing& l = c.Listings[at];
    if (l.Dev != st.st_dev || l.Ino != st.st_ino) {
      Drop(c, at);  // the path now names another directory
    } else if (l.Restat) {
      l.Mtime = st.st_mtim;
      l.Ctime = st.st_ctim;
      l.Restat = false;
      found = &l;
    } else if (!SameTime(l.Mtime, st.st_mtim) || !SameTime(l.Ctime, st.st_ctim)) {
      Drop(c, at);  // changed without a notice
    } else {
      found = &l;
    }
  }
  if (!found && Ready(c)) found = Build(c, dir);
  if (!found) return ReadDirectly(dir, name, spelled, spellings);
  found->LastUse = ++c.Clock;
  const std::size_t n = FindName(found->Entries, name, spelled);
  if (spellings) *spellings = n;
  return n > 0;
}
