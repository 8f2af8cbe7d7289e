/*
 * Routes the file layer's fault checks to the tests' settable hook.
 */
#include "fault_seam.h"

int (*file_fault)(const char *operation);

extern "C" int zkt_fault_seam(const char *operation)
{
    // A null hook, the static default, fails nothing: 0 means proceed.
    return file_fault ? file_fault(operation) : 0;
}
