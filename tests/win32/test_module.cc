// A module for the LoadLibraryW tests. It uses the C library, so names of its
// dependencies are reachable through dlsym but are not its own exports.
#include <stdlib.h>

extern "C" __attribute__((visibility("default"))) int NpmTestModuleAnswer() {
  return getenv("NPM_TEST_NEVER_SET") ? 0 : 42;
}
