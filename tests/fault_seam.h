// Fails chosen calls of the file layer, for the core's tests: while set,
// every call of the layer asks file_fault first, naming itself ("open",
// "read", "write", "sync", "close", "create", "mkdir", "rename", "lock",
// ...), and fails with the errno value it gives back, if not 0. A close
// made to fail still closes. Only the tests link it (fault_seam.cpp); the
// program has no such hook.
#pragma once

extern int (*file_fault)(const char *operation);
