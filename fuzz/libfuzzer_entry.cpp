// libFuzzer entry of one fuzz target: the build names the target function
// through KTSPKG_FUZZ_FUNCTION (such as KtsFuzzDataFile).

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

#ifndef KTSPKG_FUZZ_FUNCTION
#error "KTSPKG_FUZZ_FUNCTION names the target function"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return KTSPKG_FUZZ_FUNCTION(data, size);
}
