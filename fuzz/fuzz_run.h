// Drives the fyrn program inside a fuzz target's process, many times over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Runs the program as its command line would, with args after the program
// name, input as standard input, and standard output discarded. Nothing of
// a run outlives it: its memory is released even after an out-of-memory
// exit or a test-mode run, and a log option writes to /dev/null or
// /dev/full, never to a file named by the fuzzer. Returns the exit status.
int fuzz_run(std::vector<std::string> args, std::string_view input);

// Splits bytes at NUL bytes into at most max_items texts.
std::vector<std::string> split_texts(const uint8_t *data, size_t size, size_t max_items);
