// What every module source shares besides the module interface: the way to
// its private record and the one way to report a failure.
#pragma once

#include "include/fyrn.h"

// The module's private record, priv_sz zero bytes when the context was made.
template <typename Priv>
Priv &priv_of(fyrn_ctx *ctx) {
    return *static_cast<Priv *>(ctx->priv);
}

// The last step of a successful m_init: installs the per-frame callbacks
// (flush and close may be null) and gives 1.
inline int install_callbacks(fyrn_ctx *ctx, int (*process_image)(fyrn_ctx *, fyrn_image *),
                             int (*flush)(fyrn_ctx *, fyrn_image *) = nullptr, int (*close)(fyrn_ctx *) = nullptr) {
    ctx->process_image = process_image;
    ctx->flush = flush;
    ctx->close = close;
    return 1;
}

// Bytes of count internal frames of width x height at the given depth laid
// back to back with init_image_depth, for mem_alloc_size: fyrn_size_max
// where they cannot be (a frame too large for the int members of
// fyrn_image, or a count that overflows), which ends in the out-of-memory
// exit.
inline size_t frames_bytes(const fyrn_host &host, size_t count, int width, int height,
                           int depth = fyrn_depth_8) {
    fyrn_image probe{};
    host.init_image_depth(&probe, width, height, depth, nullptr);
    return probe.frame_size < 0 ? fyrn_size_max : fyrn_size_mul(count, static_cast<size_t>(probe.frame_size));
}

// The result of a callback or check that failed, after its message.
constexpr int fyrn_failed() { return 0; }

// Reports a failure on the error channel as "[name] Error: " and the text,
// and gives 0, the result of a callback that failed:
//     if (h < 8) return FYRN_FAIL(ctx->services, module_name, "Frame height too small: h=%d < 8 !\n", h);
// The text is a string literal, so the format is checked like printf's. A
// function that reports otherwise (with -1) uses it as a statement.
#define FYRN_FAIL(services, name, fmt, ...) \
    ((services).log_error("[%s] Error: " fmt, (name) __VA_OPT__(, ) __VA_ARGS__), fyrn_failed())
