// The program's one heap: allocation yields null on failure, and the free
// memory is measured against a budget, as on a machine with little memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

constexpr int32_t kDefaultHeapBudget = 640 * 1024;

// Null when the budget is spent or a test made this allocation fail.
void* HeapAlloc(std::size_t bytes);
void HeapFree(void* p);
// Total free memory: the budget less every live allocation.
int32_t HeapFreeTotal();

// Typed helpers over the heap; T is built in place, null on failure.
template <typename T, typename... Args>
T* HeapNew(Args&&... args) {
  void* p = HeapAlloc(sizeof(T));
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}
template <typename T>
void HeapDelete(T* p) {
  if (p) {
    p->~T();
    HeapFree(p);
  }
}
