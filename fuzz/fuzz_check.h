#pragma once

#include <cstdio>
#include <cstdlib>

// A property that a fuzz target checks on every input. A broken property is a finding like a
// crash: the message goes to standard error and the process aborts, so that libFuzzer stores the
// input as a crash artifact.
#define FUZZ_CHECK(condition, ...)                                                             \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                                 \
            std::fputc('\n', stderr);                                                          \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
