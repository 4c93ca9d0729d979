#include "platform/posix/dir_cache.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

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
  uint64_t LastUse = 0;
  std::unordered_map<std::string, std::set<std::string>> ByFolded;
};

// The listings stay exact through the kernel's change notices, which are
// queued before the changing call returns. A directory changed where no
// notice reaches us (another machine's share) shows as new times instead,
// and is read again.
struct Cache {
  bool Enabled = true;
  int Fd = -1;
  bool Forked = false;  // set in a forked child, which must not use fd
  bool Unavailable = false;
  uint64_t Clock = 0;
  std::vector<Listing> Listings;
};

void NoteFork();

Cache& State() {
  static Cache* cache = [] {
    pthread_atfork(nullptr, nullptr, NoteFork);
    return new Cache;  // never destroyed: usable until the very end
  }();
  return *cache;
}

void NoteFork() { State().Forked = true; }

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

bool Ready(Cache& c) {
  // A forked child shares the parent's notice queue; reading it would take
  // the parent's notices away, so the child starts its own.
  // Told by a fork handler rather than by asking for the process id, which
  // would cost a system call on every lookup.
  if (c.Forked) {
    if (c.Fd >= 0) close(c.Fd);
    c.Fd = -1;
    c.Listings.clear();
    c.Unavailable = false;
    c.Forked = false;
  }
  if (c.Fd < 0 && !c.Unavailable) {
    c.Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (c.Fd < 0) c.Unavailable = true;
  }
  return c.Fd >= 0;
}

void Apply(Cache& c, const struct inotify_event& ev, const std::string& name) {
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
      l.ByFolded[TextUpper(name)].insert(name);
    } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
      auto it = l.ByFolded.find(TextUpper(name));
      if (it != l.ByFolded.end()) {
        it->second.erase(name);
        if (it->second.empty()) l.ByFolded.erase(it);
      }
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
      const std::string name(raw, strnlen(raw, ev.len));
      Apply(c, ev, name);
      off = nameAt + ev.len;
    }
    // A read takes every notice that fits: with room left for the largest
    // one, the queue was empty, and asking again would only cost a call.
    if (total + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) return;
  }
}

bool ReadDirectly(const std::string& dir, const std::string& folded, std::string* spelled,
                  std::size_t* spellings) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  std::size_t n = 0;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string candidate = e->d_name;
    if (TextUpper(candidate) != folded) continue;
    if (n == 0 || candidate < *spelled) *spelled = candidate;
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
  Listing l;
  l.Path = dir;
  l.Wd = wd;
  struct stat st;
  DIR* d = stat(dir.c_str(), &st) == 0 ? opendir(dir.c_str()) : nullptr;
  if (!d) {
    c.Listings.push_back(std::move(l));
    Drop(c, c.Listings.size() - 1);
    return nullptr;
  }
  l.Dev = st.st_dev;
  l.Ino = st.st_ino;
  l.Mtime = st.st_mtim;
  l.Ctime = st.st_ctim;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    l.ByFolded[TextUpper(e->d_name)].insert(e->d_name);
  }
  closedir(d);
  c.Listings.push_back(std::move(l));
  return &c.Listings.back();
}

// Forgets every listing; with `enabled` false directories are read directly
// from now on.
void Restart(Cache& c, bool enabled) {
  if (c.Fd >= 0 && !c.Forked) {
    DropAll(c);
  } else {
    c.Listings.clear();
  }
  c.Enabled = enabled;
}

}  // namespace

bool DirFindCaseBlind(const std::string& dirIn, const std::string& name, std::string* spelled,
                      std::size_t* spellings) {
  const std::string dir = dirIn.empty() ? "." : dirIn;
  const std::string folded = TextUpper(name);
  if (spellings) *spellings = 0;
  Cache& c = State();
  if (bool enabled = true; SeamDirCacheRestart(&enabled)) Restart(c, enabled);
  if (!c.Enabled || !Ready(c)) return ReadDirectly(dir, folded, spelled, spellings);
  Drain(c);

  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  Listing* found = nullptr;
  for (std::size_t i = 0; i < c.Listings.size(); ++i) {
    Listing& l = c.Listings[i];
    if (l.Path != dir) continue;
    if (l.Dev != st.st_dev || l.Ino != st.st_ino) {
      Drop(c, i);  // the path now names another directory
      break;
    }
    if (l.Restat) {
      l.Mtime = st.st_mtim;
      l.Ctime = st.st_ctim;
      l.Restat = false;
    } else if (!SameTime(l.Mtime, st.st_mtim) || !SameTime(l.Ctime, st.st_ctim)) {
      Drop(c, i);  // changed without a notice
      break;
    }
    found = &l;
    break;
  }
  if (!found) found = Build(c, dir);
  if (!found) return ReadDirectly(dir, folded, spelled, spellings);
  found->LastUse = ++c.Clock;
  auto it = found->ByFolded.find(folded);
  if (it == found->ByFolded.end() || it->second.empty()) return false;
  *spelled = *it->second.begin();
  if (spellings) *spellings = it->second.size();
  return true;
}
