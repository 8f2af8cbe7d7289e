// The one seam for failing the file layer's calls on purpose. The program
// has no definition of zkt_fault_seam, so the check below finds none and
// costs one comparison; the core's tests link one (tests/fault_seam.cpp)
// that fails the call it is told to, with the errno value it gives back.
// Windows builds have no seam at all.
#pragma once

#ifdef _WIN32
#define FAULT(operation) \
    do {                 \
    } while (0)
#else
extern "C" int zkt_fault_seam(const char *operation) __attribute__((weak));

#define FAULT(operation)                                  \
    do {                                                  \
        if (zkt_fault_seam) {                             \
            int injected_ = zkt_fault_seam(operation);    \
            if (injected_) return injected_;              \
        }                                                 \
    } while (0)
#endif
