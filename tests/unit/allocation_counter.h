#pragma once

// The corvel_tests binary replaces every form of the global operator new (in
// allocation_test.cpp) with one that counts, per thread, and that a test can
// make fail on its own thread.

#include <cstdint>

namespace corvel::test {

// Allocations through operator new made on this thread so far.
uint64_t allocationsOnThisThread();

// While set, operator new on this thread throws std::bad_alloc.
extern thread_local bool failAllocations;

} // namespace corvel::test
