#pragma once
// Counts the heap allocations that the calling thread makes through operator new, for tests that
// hold code to an allocation budget. The counting operators are in AllocationCounter.cpp and serve
// the whole test program; they only count, then allocate as usual. One counter per thread.

#include <cstddef>

namespace halvora::test {

class AllocationCounter {
public:
    AllocationCounter();
    // Allocations on this thread since construction.
    std::size_t count() const;

private:
    std::size_t m_start;
};

} // namespace halvora::test
