// Runs the built programs over real pipes, for the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct run_result {
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
    int status = -1;  // exit status; 128 + signal number when killed by a signal
};

struct run_options {
    bool close_stdout = false;  // the reader goes away before the program writes
    bool no_stdin = false;      // standard input is /dev/null instead of a pipe
    std::vector<std::string> env;  // extra NAME=value entries for the child
    std::string stdin_path;     // standard input opened from this path instead of a pipe
    std::string stdout_path;    // standard output written to this path (created or truncated)
    // Not 0: the input pipe stays open after the input, as from a producer
    // that stalls, and once the program has taken every byte it gets this
    // signal.
    int signal_after_input = 0;
};

inline run_options without_stdin() {
    run_options o;
    o.no_stdin = true;
    return o;
}
inline run_options stdout_closed() {
    run_options o;
    o.close_stdout = true;
    return o;
}

run_result run_program(const std::string &path, const std::vector<std::string> &args,
                       const std::string &input = {}, const run_options &options = {});

// A run with a terminal (a pseudo-terminal the test holds) as standard
// input, standard output or both; the other streams are pipes.
struct tty_run {
    bool stdin_terminal = false;
    bool stdout_terminal = false;
    std::string input;         // through the pipe, when stdin is not the terminal
    std::string typed;         // typed at the terminal once `typed_after` shows on stderr
    std::string typed_after;   // empty: typed at once
    std::vector<std::string> env;  // extra NAME=value entries for the child
};
struct tty_result {
    run_result r;           // out: the pipe's bytes, when stdout is not the terminal
    std::string terminal;   // what the program wrote to the terminal
};
tty_result run_fyrn_on_terminal(const std::vector<std::string> &args, const tty_run &how);

// The built fyrn binary. In test mode (-t, --test) the program ends without
// closing its modules, so their buffers are still held at exit by design;
// the leak check of sanitized builds is switched off for those runs only.
run_result run_fyrn(const std::vector<std::string> &args, const std::string &input = {},
                    const run_options &options = {});

// The synthetic clip maker; returns its standard output (the raw clip) and
// fails the current test when it exits non-zero.
std::string run_clipgen(const std::vector<std::string> &args);

// Deterministic random bytes, for raw streams of a given size.
std::string random_bytes(size_t size, uint32_t seed);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

// A scratch file path unique to this process, removed by the caller.
std::string temp_path(const std::string &stem);
