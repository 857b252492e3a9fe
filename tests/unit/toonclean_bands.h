// The run_rows stand-ins live in tests/support/bands.h; this name stays
// only until the last test that includes it has moved over.
#pragma once

#include "bands.h"
