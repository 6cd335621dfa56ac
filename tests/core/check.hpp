// The one assertion of the core tests: counts, and prints the failures, so
// that a run reports every check that failed.
#pragma once

#include <cstdio>

namespace rubric_tests {
inline int passed = 0, failed = 0;
}  // namespace rubric_tests

// The suites kept in files of their own (tests/core/*.cpp), run by main.
void snbt_reads_and_writes();
void pack_reads_archives_and_language_files();
void markdown_reader_works_in_linear_time();

#define CHECK(cond)                                                                               \
    do {                                                                                          \
        if (cond) {                                                                               \
            ++rubric_tests::passed;                                                               \
        } else {                                                                                  \
            ++rubric_tests::failed;                                                               \
            std::printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond);                  \
        }                                                                                         \
    } while (0)
