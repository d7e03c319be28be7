/*
 * Replaces the program's global operator new and delete so that each allocation through new bumps
 * a per-thread count; a counter keeps the count at its construction and reports the difference.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t t_allocations = 0;
} // namespace

void* operator new(std::size_t size)
{
    ++t_allocations;
    // A zero-byte request asks malloc for one byte, so new still returns a distinct non-null
    // pointer.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace halvora::test {

AllocationCounter::AllocationCounter()
    : m_start(t_allocations)
{
}

std::size_t AllocationCounter::count() const
{
    return t_allocations - m_start;
}

} // namespace halvora::test
