#include "host/host.h"

int main(int argc, char **argv) { return fyrn_main(argc, argv); }
