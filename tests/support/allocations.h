// Counts the heap allocations made through operator new while a counter is alive. Include it in one
// file of a test program only: it replaces the program's operator new and delete (with malloc and free).
#pragma once
#include <atomic>
#include <cstdlib>
#include <new>

namespace testalloc {

inline std::atomic<bool> g_counting{false};
inline std::atomic<long long> g_allocations{0};

// Counts from its construction; `count()` is the number of allocations so far. One at a time.
class Counter {
public:
    Counter() {
        g_allocations = 0;
        g_counting = true;
    }
    ~Counter() { g_counting = false; }
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;
    long long count() const { return g_allocations.load(); }
};

inline void* allocate(std::size_t size) {
    if (g_counting) ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace testalloc

void* operator new(std::size_t size) { return testalloc::allocate(size); }
void* operator new[](std::size_t size) { return testalloc::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
