#include "platform/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Each block starts with a header holding its size, padded so the caller's
// part keeps the strictest alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t)
                                    ? alignof(std::max_align_t)
                                    : sizeof(std::size_t);

int64_t gBudget = kDefaultHeapBudget;
int64_t gLive = 0;
long gAllocCount = 0;
long gFailCountdown = 0;  // > 0: the allocation that brings it to 0 fails

}  // namespace

void* HeapAlloc(std::size_t bytes) {
  ++gAllocCount;
  if (gFailCountdown > 0 && --gFailCountdown == 0) return nullptr;
  if (bytes > static_cast<uint64_t>(INT32_MAX)) return nullptr;
  const int64_t want = static_cast<int64_t>(bytes);
  if (want > gBudget - gLive) return nullptr;
  void* raw = std::malloc(kHeader + bytes);
  if (!raw) return nullptr;
  std::memcpy(raw, &bytes, sizeof bytes);
  gLive += want;
  return static_cast<unsigned char*>(raw) + kHeader;
}

void HeapFree(void* p) {
  if (!p) return;
  unsigned char* raw = static_cast<unsigned char*>(p) - kHeader;
  std::size_t bytes = 0;
  std::memcpy(&bytes, raw, sizeof bytes);
  gLive -= static_cast<int64_t>(bytes);
  std::free(raw);
}

int32_t HeapFreeTotal() {
  const int64_t free = gBudget - gLive;
  if (free < 0) return 0;
  return static_cast<int32_t>(free);  // at most the budget, an int32
}

void HeapSetBudget(int32_t bytes) { gBudget = bytes < 0 ? 0 : bytes; }

void HeapFailAllocation(long k) { gFailCountdown = k < 0 ? 0 : k; }

long HeapAllocCount() { return gAllocCount; }

void HeapResetCounters() { gAllocCount = 0; }

int32_t HeapLiveBytes() {
  if (gLive > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(gLive);
}
