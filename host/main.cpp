/*
 * Runs the program; a failed close of standard output turns the status into 1.
 */
#include "host/host.h"

int main(int argc, char **argv) {
    const int status = fyrn_main(argc, argv);
    return fyrn_close_output() ? status : 1;
}
