#pragma once

// Replaces the global operator new and delete of the test binary that includes this (in one
// file), so that it can watch or fail allocations: every operator new first calls
// on_allocation, which the binary defines and which may throw std::bad_alloc.

#include <cstddef>
#include <cstdlib>
#include <new>

void on_allocation(std::size_t size);

// GCC pairs the inlined malloc/free with new/delete and warns; the pairing here is deliberate.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    on_allocation(n);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
