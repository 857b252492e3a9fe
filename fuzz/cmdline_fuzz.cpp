// The command line: options, module specifications with their ranges and
// parameters, help and test mode, each module's checks at initialisation.
// The input is the argument list, arguments separated by NUL bytes; standard
// input is empty, so a chain that gets through initialisation ends at once.
#include "fuzz/fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int status = fuzz_run(split_texts(data, size, 32), {});
    if (status != 0 && status != 1) __builtin_trap();
    return 0;
}
