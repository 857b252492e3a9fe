// tooncine: the debug trace, written to the information channel.
#include <cstdarg>

#include "modules/tooncine.h"

namespace tooncine {

int32_t ratio(int64_t v, int64_t reference) {
    return saturate(reference == 0 ? scaled(v) : scaled(v) / reference);
}

void trace(fyrn_ctx *ctx, const char *fmt, ...) {
    const tooncine_priv &p = priv_of<tooncine_priv>(ctx);
    ctx->services.log_info("[%s] %06d(%03d): ", module_name, p.out_count, p.buffered);
    va_list args;
    va_start(args, fmt);
    ctx->services.log_vinfo(fmt, args);
    va_end(args);
}

}  // namespace tooncine
