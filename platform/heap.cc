/*
 * Each block carries its requested size in a header, so that freeing takes off the live count
 * exactly what allocation added. Free memory is worked out from that count, never stored.
 */
#include "platform/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/seam.h"

namespace {

// Each block starts with a header holding its size, padded so the caller's
// part keeps the strictest alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t)
                                    ? alignof(std::max_align_t)
                                    : sizeof(std::size_t);

int64_t gLive = 0;

int64_t Budget() { return SeamHeapBudget(kDefaultHeapBudget); }

}  // namespace

void* HeapAlloc(std::size_t bytes) {
  if (SeamAllocationFails()) return nullptr;
  // Without this, a size above INT64_MAX would turn negative in the cast and pass the budget
  // check.
  if (bytes > static_cast<uint64_t>(INT32_MAX)) return nullptr;
  const int64_t want = static_cast<int64_t>(bytes);
  // The header is not charged: with 655360 allowed and 655000 live, 360 passes and 361 fails.
  if (want > Budget() - gLive) return nullptr;
  void* raw = std::malloc(kHeader + bytes);
  if (!raw) return nullptr;
  std::memcpy(raw, &bytes, sizeof bytes);
  gLive += want;
  SeamHeapLive(gLive);
  return static_cast<unsigned char*>(raw) + kHeader;
}

void HeapFree(void* p) {
  if (!p) return;
  unsigned char* raw = static_cast<unsigned char*>(p) - kHeader;
  std::size_t bytes = 0;
  std::memcpy(&bytes, raw, sizeof bytes);
  gLive -= static_cast<int64_t>(bytes);
  SeamHeapLive(gLive);
  std::free(raw);
}

int32_t HeapFreeTotal() {
  const int64_t free = Budget() - gLive;
  // Negative when the seam gives a budget below what is live.
  if (free < 0) return 0;
  return static_cast<int32_t>(free);  // at most the budget, an int32
}
