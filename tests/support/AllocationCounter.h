#pragma once

#include <cstdint>

// Counts the heap allocations (operator new in all its forms), the frees (operator delete of a block) and
// the blocking lock calls (pthread mutex and read-write locks) the current thread makes while an
// AllocationScope is alive. The counting operators live in AllocationCounter.cpp, which only the test
// programs that ask for it link (tests/CMakeLists.txt), so the others keep the library's operators
// and the sanitizer's checks of them.
//
//     AllocationScope scope;
//     plugin.processReplacing(in, out, 512);
//     EXPECT_EQ(scope.Count(), 0);
//
// Each thread counts its own allocations: a helper thread that must not allocate opens its own scope.
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    // Allocations this thread made since the scope opened.
    int64_t Count() const;
    // Blocks this thread freed since the scope opened.
    int64_t Frees() const;
    // Blocking lock calls this thread made since the scope opened; always 0 where CountsLocks is false.
    int64_t Locks() const;

    // True when the counting operators are linked into this program: a test that relies on them
    // checks it, so an unlinked counter cannot pass by counting nothing.
    static bool IsCounting();
    // True when the lock calls are counted too: not in sanitizer builds, whose runtimes own those calls.
    static bool CountsLocks();

private:
    int64_t start;
    int64_t freesStart;
    int64_t locksStart;
};
