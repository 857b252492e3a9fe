#include "fuzz/fuzz_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/host.h"

namespace {

// Once per process: two workers, so that row bands and the overlapped
// stream I/O are driven too; the pool and the registry, which live as long
// as the process, are made before the blocks of the runs are counted;
// standard output discarded.
bool prepare() {
    setenv("FYRN_THREADS", "2", 1);
    register_builtin_modules();
    if (!start_workers()) std::abort();
    fyrn_keep_blocks();
    const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_out < 0 || dup2(null_out, STDOUT_FILENO) < 0) std::abort();
    close(null_out);
    return true;
}

void feed_stdin(std::string_view input) {
    const int fd = memfd_create("fyrn-fuzz-input", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < input.size();) {
        const ssize_t put = write(fd, input.data() + done, input.size() - done);
        if (put <= 0) std::abort();
        done += static_cast<size_t>(put);
    }
    if (lseek(fd, 0, SEEK_SET) != 0 || dup2(fd, STDIN_FILENO) < 0) std::abort();
    close(fd);
}

}  // namespace

int fuzz_run(std::vector<std::string> args, std::string_view input) {
    static const bool ready = prepare();
    (void)ready;
    feed_stdin(input);
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-l" || args[i] == "--log")
            args[i + 1] = args[i + 1].size() % 2 ? "/dev/full" : "/dev/null";

    std::string name = "fyrn";
    std::vector<char *> argv = {name.data()};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int status;
    try {
        status = fyrn_main(static_cast<int>(args.size() + 1), argv.data());
    } catch (const fyrn_exit &exit) {
        // Allocations happen at initialisation, before any thread of a run
        // starts, but a run that did start them ends them here.
        status = exit.status;
        if (overlap_reading() || overlap_writing()) stop_overlap();
        fyrn_unwatch_interrupts();
        fyrn_check_output();
        fyrn_release_files();  // the chain that would end its claims was not freed
    }
    fyrn_release_blocks();
    return status;
}

std::vector<std::string> split_texts(const uint8_t *data, size_t size, size_t max_items) {
    std::vector<std::string> texts;
    size_t from = 0;
    while (from <= size && texts.size() < max_items) {
        size_t to = from;
        while (to < size && data[to] != 0) ++to;
        texts.emplace_back(reinterpret_cast<const char *>(data) + from, to - from);
        from = to + 1;
    }
    return texts;
}
