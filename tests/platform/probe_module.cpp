// A tiny shared object for the module-loading tests. It is built twice under one file
// name, beside the test executable (place 1) and in a folder on the loader's path (place
// 2), and once more under a name found only on that path.
#include "platform/win32.h"

namespace {
int g_counter;  // survives as long as the object stays mapped
}

extern "C" QZR_EXPORT int QzrProbePlace() { return QZR_PROBE_PLACE; }
extern "C" QZR_EXPORT void QzrProbeSetCounter(int value) { g_counter = value; }
extern "C" QZR_EXPORT int QzrProbeCounter() { return g_counter; }
extern "C" QZR_EXPORT const void* QzrProbeAddress() {
  return reinterpret_cast<const void*>(&QzrProbePlace);
}
