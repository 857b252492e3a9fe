// The worker pool behind run_rows. For now every band runs on the calling
// thread: one band of all the rows, worker 0.
#include "host/host.h"

int worker_count() { return 1; }

void run_rows(fyrn_rows_fn job, void *arg, int rows, int min_rows) {
    (void)min_rows;
    if (rows > 0) job(arg, 0, rows, 0);
}
