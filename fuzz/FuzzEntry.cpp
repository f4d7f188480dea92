// One libFuzzer binary per target: VZ_FUZZ_BODY names the body it runs.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vzfuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return vzfuzz::VZ_FUZZ_BODY(data, size); }
