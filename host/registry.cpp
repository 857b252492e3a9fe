// Module registries, lookup by specification, and context creation.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "host/host.h"
#include "image/text.h"
#include "image/image.h"

namespace {

// Keeps the known modules in three linked lists sorted by name and builds a context from a
// specification such as "name@ranges:args". Modules must be registered before their depth is set
// or a context is created. Creation looks up the entry, measures the range list, allocates one
// block for everything and fills it in; the module's init function is only stored, not called. The
// service table carries the host functions that a module reaches through its context.
constexpr size_t max_name = sizeof(fyrn_module::name) - 1;
constexpr int64_t priv_align = alignof(int64_t);  // pointers and 64-bit ints
// The range words start right after the context and the private data follows them, so a context of
// uneven size would misalign both the padding sum and the private record.
static_assert(sizeof(fyrn_ctx) % priv_align == 0);

fyrn_module *imports = nullptr;
fyrn_module *exports = nullptr;
fyrn_module *filters = nullptr;

// A bad registration is logged and dropped without a result for the caller; the module is then
// simply not found later.
void reg_module(fyrn_module **registry, const char *name, fyrn_init_fn m_init, int priv_sz,
                fyrn_help_fn help) {
    if (!name) {
        log_error("[reg_module] Error: NULL module name!\n");
        return;
    }
    // One byte of the name array is kept for the NUL that strcmp and find_module rely on.
    if (std::strlen(name) > max_name) {
        log_error("[reg_module] Error: Module name too long: '%s'!\n", name);
        return;
    }
    if (!m_init) {
        log_error("[reg_module] Error: NULL m_init in module '%s'!\n", name);
        return;
    }
    // Zero is allowed: such a module gets a null priv.
    if (priv_sz < 0) {
        log_error("[reg_module] Error: Negative priv_sz in module '%s'!\n", name);
        return;
    }
    auto *entry = static_cast<fyrn_module *>(mem_alloc(sizeof(fyrn_module), "reg_module"));
    std::memcpy(entry->name, name, std::strlen(name));  // the block is zeroed: NUL-padded
    entry->m_init = m_init;
    entry->help = help;
    entry->priv_sz = priv_sz;
    // Every module starts at 8 bits; fyrn_reg_depth can change that afterwards.
    entry->depth = fyrn_depth_8;
    // After every entry that sorts lower or equal: the first registered of
    // two equal names is the one found.
    fyrn_module **at = registry;
    while (*at && std::strcmp((*at)->name, entry->name) <= 0) at = &(*at)->next;
    // The variable at points to the link itself, either the list head or some next field, so an
    // empty list and a new first entry need no case of their own.
    entry->next = *at;
    *at = entry;
}

// The first ':' or '@' ends the name. In "name:a@2" that is the ':', so the '@' belongs to the
// arguments and starts no range.
std::string_view name_part(const char *spec) {
    return std::string_view(spec, std::strcspn(spec, ":@"));
}

// Returns nullptr on failure. An unknown name is not logged on this path, which is why the
// fyrn_create functions report it themselves.
fyrn_ctx *create_module(const char *spec, const fyrn_module *registry, bool ranges_allowed) {
    const fyrn_module *module = find_module(spec, registry, "create_module");
    if (!module) return nullptr;

    const char *rest = spec + name_part(spec).size();
    // Without ranges the list is just its closing -1.
    int range_words = 1;
    if (*rest == '@') {
        if (!ranges_allowed) {
            log_error("[%s] Error: Range can't be used here: '%s'!\n", "create_module", shown_text(spec).c_str());
            return nullptr;
        }
        range_words = fyrn_count_ranges(rest + 1, "create_module");
        if (range_words == 0) return nullptr;
    }

    // The private data follows the range words, padded so that any record a
    // module keeps there is aligned.
    const int64_t range_bytes =
        (static_cast<int64_t>(range_words) * static_cast<int64_t>(sizeof(int)) + priv_align - 1) /
        priv_align * priv_align;
    // For "@5,7-9" the count is 5 words; with 4-byte ints and 8-byte alignment, their 20 bytes are
    // rounded up to 24.
    const int64_t bytes = static_cast<int64_t>(sizeof(fyrn_ctx)) + range_bytes + module->priv_sz;
    // One block holds the context, the range words and the private record, so ranges and priv
    // point inside it and cannot be freed separately.
    auto *block = static_cast<uint8_t *>(mem_alloc(fyrn_size(bytes), "create_module"));
    auto *ctx = reinterpret_cast<fyrn_ctx *>(block);
    int *words = reinterpret_cast<int *>(block + sizeof(fyrn_ctx));

    if (*rest == '@') {
        // Parsing can still fail after the count succeeded, for example on "@0" or "@9-3", so the
        // block has to be released here.
        rest = fyrn_parse_ranges(words, rest + 1, "create_module");
        if (!rest) {
            mem_free(block);
            return nullptr;
        }
        ctx->bypass = 1;
    } else {
        words[0] = -1;
        ctx->bypass = 0;
    }
    // Now rest is the text after the ':' or, without one, the empty end of spec, but never null.
    // It still points into spec, which must stay valid while the arguments are in use.
    if (*rest) ++rest;  // the ':'

    ctx->services = fyrn_services;
    ctx->module = module;
    ctx->m_init = module->m_init;
    ctx->args = rest;
    ctx->frame_num = 0;
    ctx->ranges = words;
    ctx->range_pos = words;
    ctx->priv = nullptr;
    if (module->priv_sz > 0) ctx->priv = block + sizeof(fyrn_ctx) + range_bytes;
    return ctx;
}

// Compares init functions, not names, so a module registered under several names is recognised by
// any of them.
bool registered_init(const fyrn_module *registry, fyrn_init_fn m_init) {
    for (const fyrn_module *entry = registry; entry; entry = entry->next)
        if (entry->m_init == m_init) return true;
    return false;
}

}  // namespace

// Service slots in table order. The conversions run on the worker pool.
const fyrn_host fyrn_services = {
    init_420p,
    init_image,
    copy_image,
    [](fyrn_image *dst, const fyrn_image420 *src) { from_420p_mpeg1(dst, src, run_rows); },
    [](fyrn_image *dst, const fyrn_image420 *src) { from_420p_mpeg2(dst, src, run_rows); },
    [](fyrn_image420 *dst, const fyrn_image *src) { to_420p_mpeg1(dst, src, run_rows); },
    [](fyrn_image420 *dst, const fyrn_image *src) { to_420p_mpeg2(dst, src, run_rows); },
    [](fyrn_image *image) { reil_progressive(image, run_rows); },
    [](fyrn_image *image) { reil_interlaced(image, run_rows); },
    counted_read_input,
    write_output,
    log_error,
    log_warning,
    log_info,
    log_vinfo,
    fyrn_parse_args,
    mem_alloc,
    mem_free,
    worker_count,
    run_rows,
    input_interrupted,
    init_planar,
    [](fyrn_image *dst, const fyrn_planar *src, int mpeg1) { from_planar(dst, src, mpeg1, run_rows); },
    [](fyrn_planar *dst, const fyrn_image *src, int mpeg1) { to_planar(dst, src, mpeg1, run_rows); },
    init_image_depth,
    init_420p_depth,
    init_planar_depth,
    open_file,
    mem_alloc_size,
    frames_written,
    [](fyrn_image *dst, const fyrn_image *src) { convert_image(dst, src, run_rows); },
    [](fyrn_planar *dst, int dst_bits, const fyrn_planar *src, int src_bits, int dither) {
        // Adds the pool's run_rows as the last argument, so modules call the conversion without
        // choosing how its rows are shared out.
        convert_planar(dst, dst_bits, src, src_bits, dither, run_rows);
    },
};

// Each kind has its own list, so an import, an export and a filter may share a name.
void fyrn_reg_import(const char *name, fyrn_init_fn m_init, int priv_sz, fyrn_help_fn help) {
    reg_module(&imports, name, m_init, priv_sz, help);
}
void fyrn_reg_export(const char *name, fyrn_init_fn m_init, int priv_sz, fyrn_help_fn help) {
    reg_module(&exports, name, m_init, priv_sz, help);
}
void fyrn_reg_filter(const char *name, fyrn_init_fn m_init, int priv_sz, fyrn_help_fn help) {
    reg_module(&filters, name, m_init, priv_sz, help);
}

// Call it after registering the module, since the entry is found by its init function. The search
// goes through imports, exports, then filters and changes only the first match.
void fyrn_reg_depth(fyrn_init_fn m_init, int depth) {
    if (depth != fyrn_depth_8 && depth != fyrn_depth_16) {
        log_error("[reg_module] Error: Unsupported sample depth: %d!\n", depth);
        return;
    }
    for (fyrn_module *registry : {imports, exports, filters})
        for (fyrn_module *entry = registry; entry; entry = entry->next)
            if (entry->m_init == m_init) {
                entry->depth = depth;
                return;
            }
    log_error("[reg_module] Error: Depth of an unregistered module!\n");
}

// The list head at the time of the call: a module registered later that sorts before it is not
// reachable from this pointer.
const fyrn_module *import_registry() { return imports; }
const fyrn_module *export_registry() { return exports; }
const fyrn_module *filter_registry() { return filters; }

// Takes a full specification or a bare name. A malformed name is logged here, but an unknown one
// returns nullptr silently, leaving the message to the caller.
const fyrn_module *find_module(const char *spec, const fyrn_module *registry, const char *caller) {
    const std::string_view name = name_part(spec);
    if (name.empty()) {
        log_error("[%s] Error: Empty module name: '%s'!\n", caller, shown_text(spec).c_str());
        return nullptr;
    }
    if (name.size() > max_name) {
        log_error("[%s] Error: Module name too long: '%s'!\n", caller, shown_text(name).c_str());
        return nullptr;
    }
    for (const fyrn_module *entry = registry; entry; entry = entry->next)
        if (name == entry->name) return entry;
    return nullptr;
}

// Ranges are refused for imports and exports; only fyrn_create_filter passes true.
fyrn_ctx *fyrn_create_import(const char *spec) {
    fyrn_ctx *ctx = create_module(spec, imports, false);
    if (!ctx) log_error("[fyrn_create_import] Error: Unknown import module: '%s'!\n", shown_text(spec).c_str());
    return ctx;
}

fyrn_ctx *fyrn_create_export(const char *spec) {
    fyrn_ctx *ctx = create_module(spec, exports, false);
    if (!ctx) log_error("[fyrn_create_export] Error: Unknown export module: '%s'!\n", shown_text(spec).c_str());
    return ctx;
}

fyrn_ctx *fyrn_create_filter(const char *spec) {
    fyrn_ctx *ctx = create_module(spec, filters, true);
    if (!ctx) log_error("[fyrn_create_filter] Error: Unknown filter module: '%s'!\n", shown_text(spec).c_str());
    return ctx;
}

// A null context gives false.
bool fyrn_is_import(const fyrn_ctx *ctx) { return ctx && registered_init(imports, ctx->m_init); }
bool fyrn_is_export(const fyrn_ctx *ctx) { return ctx && registered_init(exports, ctx->m_init); }
