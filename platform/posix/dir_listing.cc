#include "platform/posix/dir_listing.h"

#include <dirent.h>
#include <errno.h>

#include <climits>
#include <cstring>
#include <utility>

#include "platform/out_of_memory.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kEmpty = 0;
constexpr uint32_t kGone = UINT32_MAX;
constexpr std::size_t kMinSlots = 16;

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

std::string_view NameAt(const DirListing& l, uint32_t at) { return l.Arena.data() + (at - 1); }

bool Live(const DirListing::Slot& s) { return s.At != kEmpty && s.At != kGone; }

// A table of room for `live` names at most half full, the removed ones
// left out. Their bytes stay in the arena: a run removes few names.
void Rehash(DirListing& l, std::size_t live) {
  std::size_t size = kMinSlots;
  while (size < 2 * live) size *= 2;
  std::vector<DirListing::Slot> slots(size);
  for (const DirListing::Slot& old : l.Slots) {
    if (!Live(old)) continue;
    std::size_t i = old.Hash & (size - 1);
    while (slots[i].At != kEmpty) i = (i + 1) & (size - 1);
    slots[i] = old;
  }
  l.Slots = std::move(slots);
  l.Filled = l.Live;
}

// The slot of `name` spelled exactly so, or the table's size.
std::size_t SlotOf(const DirListing& l, std::string_view name, uint32_t h) {
  if (l.Slots.empty()) return 0;
  const std::size_t mask = l.Slots.size() - 1;
  for (std::size_t i = h & mask; l.Slots[i].At != kEmpty; i = (i + 1) & mask) {
    const DirListing::Slot& s = l.Slots[i];
    if (Live(s) && s.Hash == h && NameAt(l, s.At) == name) return i;
  }
  return l.Slots.size();
}

// Calls `each` with every name of `d` but "." and "..", then closes `d`;
// stops early when `each` says false, and then returns false.
template <class Each>
bool EachName(DIR* d, Each each) {
  bool whole = true;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!each(std::string_view(e->d_name))) {
      whole = false;
      break;
    }
  }
  closedir(d);
  return whole;
}

}  // namespace

bool ReadDirListing(DIR* d, DirListing* listing) {
  *listing = DirListing{};
  if (!d && errno == ENOMEM) OutOfMemory();
  if (!d) return false;
  if (!EachName(d, [listing](std::string_view name) { return ListName(*listing, name); })) {
    *listing = DirListing{};
    return false;
  }
  listing->Arena.shrink_to_fit();
  return true;
}

bool ListName(DirListing& l, std::string_view name) {
  if (l.Arena.size() + name.size() + 1 >= kGone) return false;
  if ((l.Filled + 1) * 4 > l.Slots.size() * 3) Rehash(l, l.Live + 1);
  const uint32_t h = FoldedHash(name);
  if (SlotOf(l, name, h) < l.Slots.size()) return true;
  const std::size_t mask = l.Slots.size() - 1;
  std::size_t i = h & mask;
  while (Live(l.Slots[i])) i = (i + 1) & mask;
  if (l.Slots[i].At == kEmpty) ++l.Filled;
  l.Slots[i] = DirListing::Slot{static_cast<uint32_t>(l.Arena.size() + 1), h};
  l.Arena.append(name.data(), name.size());
  l.Arena.push_back('\0');
  ++l.Live;
  return true;
}

void UnlistName(DirListing& l, std::string_view name) {
  const std::size_t i = SlotOf(l, name, FoldedHash(name));
  if (i == l.Slots.size()) return;
  l.Slots[i].At = kGone;
  --l.Live;
}

bool Listed(const DirListing& l, std::string_view name) {
  return SlotOf(l, name, FoldedHash(name)) < l.Slots.size();
}

std::size_t ListedSpellings(const DirListing& l, std::string_view name, std::string* first) {
  if (l.Slots.empty()) return 0;
  const uint32_t h = FoldedHash(name);
  const std::size_t mask = l.Slots.size() - 1;
  std::size_t n = 0;
  std::string_view best;
  for (std::size_t i = h & mask; l.Slots[i].At != kEmpty; i = (i + 1) & mask) {
    const DirListing::Slot& s = l.Slots[i];
    if (!Live(s) || s.Hash != h) continue;
    const std::string_view candidate = NameAt(l, s.At);
    if (!SameFolded(candidate, name)) continue;
    if (n == 0 || candidate < best) best = candidate;
    ++n;
  }
  if (n > 0) first->assign(best);
  return n;
}

std::size_t DirSpellings(DIR* d, std::string_view name, std::string* first) {
  if (!d && errno == ENOMEM) OutOfMemory();
  if (!d) return 0;
  std::size_t n = 0;
  EachName(d, [&](std::string_view candidate) {
    if (SameFolded(candidate, name)) {
      if (n == 0 || candidate < *first) first->assign(candidate);
      ++n;
    }
    return true;
  });
  return n;
}
