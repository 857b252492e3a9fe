// tooncine: the debug trace, written to the information channel.
#include <cstdarg>

#include "modules/tooncine.h"

namespace tooncine {

// A zero reference leaves the scaled value undivided.
int32_t ratio(int64_t v, int64_t reference) {
    return saturate(reference == 0 ? scaled(v) : scaled(v) / reference);
}

// With a matcher the counts come from it, not from the filter's own fields.
trace_counts counts_of(const tooncine_priv &p) {
    return p.matcher ? match_counts(*p.matcher) : trace_counts{p.out_count, p.buffered};
}

// The prefix ends without a newline, so the text of fmt continues its line.
void trace(fyrn_ctx *ctx, const char *fmt, ...) {
    const trace_counts at = counts_of(priv_of<tooncine_priv>(ctx));
    ctx->services.log_info("[%s] %06d(%03d): ", module_name, at.passed, at.held);
    va_list args;
    va_start(args, fmt);
    ctx->services.log_vinfo(fmt, args);
    va_end(args);
}

}  // namespace tooncine
