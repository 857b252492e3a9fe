// The help printers: the full one for detailed module help, the brief one
// for the one-line module listings. All text goes through the help channel.
#include <climits>
#include <cstring>

#include "host/host.h"
#include "image/text.h"

namespace {

void print_params(const fyrn_param *params);

// Accepts null params, for a module that has none or prints them itself through the other printer
// functions. Otherwise params is a table closed by a row with a null name.
void print_module(const char *name, const char *version, const char *author, const char *title,
                  const char *description, const fyrn_param *params) {
    log_help("** ");
    log_help("%s: %s\n", name, title);
    log_help("- Author: %s\n", author);
    log_help("- Version: %s\n", version);
    print_indent(description);
    if (params) {
        log_help("  Parameters:\n");
        print_params(params);
    }
    log_help("\n");
}

// A row with its own help function prints itself and is always given the full printer, as the
// brief printer's print_module ignores params and never gets here. Other rows get a plain entry
// with "-" for a title and the default from def, or "none" for a string.
void print_params(const fyrn_param *params) {
    for (const fyrn_param *row = params; row->name; ++row) {
        if (row->help) {
            row->help(row, &fyrn_full_printer);
        } else {
            log_help("  * %s: %s\n", row->name, "-");
            if (row->kind == fyrn_param_string)
                log_help("  - Default: none\n");
            else
                log_help("  - Default: %d\n", row->def);
        }
    }
}

void print_params_title() { log_help("  Parameters:\n"); }

// INT_MIN and INT_MAX stand for "no limit" and are shown as -oo and oo: a min of 0 with a max of
// INT_MAX prints "0 ... oo".
void print_int(const char *name, const char *title, const char *description, int def, int min,
               int max) {
    log_help("  * %s: %s\n", name, title);
    log_help("  - Value range: ");
    if (min == INT_MIN)
        log_help("-oo");
    else
        log_help("%d", min);
    log_help(" ... ");
    if (max == INT_MAX)
        log_help("oo");
    else
        log_help("%d", max);
    log_help("\n");
    log_help("  - Default: %d\n", def);
    print_indent(description);
}

struct enum_value {
    int value;
    const char *text;
};

// Shared by print_enum and print_bool. All values are listed on one line, such as "0, 1, 2", and
// then those that have a text are explained one per line.
void print_values(const char *name, const char *title, const char *description, int def,
                  const enum_value *values, int count) {
    log_help("  * %s: %s\n", name, title);
    log_help("  - Values: ");
    for (int i = 0; i < count; ++i) log_help(i ? ", %d" : "%d", values[i].value);
    log_help("\n");
    log_help("  - Default: %d\n", def);
    print_indent(description);
    for (int i = 0; i < count; ++i) {
        const char *text = values[i].text;
        // Skips a value without a text, which then appears only in the list above. It also
        // guarantees a length of at least 1 for the last-character test below.
        if (!text || !*text) continue;
        log_help("%s%d %s", "    ", values[i].value, text);
        if (text[std::strlen(text) - 1] != '\n') log_help("\n");
    }
}

// After count come that many pairs, each an int followed by a const char *. The types must match
// exactly, since va_arg cannot check them.
void print_enum(const char *name, const char *title, const char *description, int def, int count,
                ...) {
    // Enumerations are short tables in module sources; more values than
    // this would be a module bug, so only the first ones are shown.
    constexpr int max_values = 64;
    enum_value values[max_values];
    // With a count of 70, the first 64 pairs are read and the other 6 are left unread, which
    // va_end permits.
    if (count > max_values) count = max_values;
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) {
        values[i].value = va_arg(args, int);
        values[i].text = va_arg(args, const char *);
    }
    va_end(args);
    print_values(name, title, description, def, values, count);
}

void print_bool(const char *name, const char *title, const char *description, int def,
                const char *text0, const char *text1) {
    const enum_value values[2] = {{0, text0}, {1, text1}};
    print_values(name, title, description, def, values, 2);
}

void print_end() { log_help("\n"); }

// The value text describes what may be given; the default is always shown as none.
void print_string(const char *name, const char *title, const char *description, const char *value) {
    log_help("  * %s: %s\n", name, title);
    log_help("  - Value: %s\n", value);
    log_help("  - Default: none\n");
    print_indent(description);
}

// The only brief function that prints. The others are empty, so a module's single help function
// can make the same calls for a one-line listing as for the full help.
void brief_module(const char *name, const char *, const char *, const char *title, const char *,
                  const fyrn_param *) {
    log_help("%s: %s\n", name, title);
}
void brief_print(const char *, ...) {}
void brief_params(const fyrn_param *) {}
void brief_nothing() {}
void brief_int(const char *, const char *, const char *, int, int, int) {}
void brief_enum(const char *, const char *, const char *, int, int, ...) {}
void brief_bool(const char *, const char *, const char *, int, const char *, const char *) {}
void brief_string(const char *, const char *, const char *, const char *) {}

// Hands the module a local copy, so that nothing done through the pointer can alter the shared
// tables. The name is used only for a module without a help function, which is shown with dashes
// in place of its details.
void print_help_of(const fyrn_module *module, const char *name, const fyrn_printer &table) {
    fyrn_printer printer = table;
    if (module->help) {
        module->help(&printer);
    } else {
        printer.print_module(name, "-", "-", "-", "", nullptr);
        printer.print_end();
    }
}

// Since find_module goes by the name part, a specification with arguments works here too. A failed
// lookup is only logged; the caller is not told.
void help_one(const char *spec, const fyrn_module *registry, const char *caller) {
    const fyrn_module *module = find_module(spec, registry, caller);
    if (!module) {
        log_error("[%s] Error: Unknown module: '%s'!\n", caller, shown_text(spec).c_str());
        return;
    }
    print_help_of(module, spec, fyrn_full_printer);
}

}  // namespace

// Filled by position, so the entries must follow the member order of fyrn_printer, here and in the
// brief table.
const fyrn_printer fyrn_full_printer = {
    log_help,  print_module, print_params, print_params_title,
    print_int, print_enum,   print_bool,   print_end,
    print_string,
};

// brief_nothing appears twice, for the parameter title and for the end, as both take no arguments.
const fyrn_printer fyrn_brief_printer = {
    brief_print, brief_module, brief_params, brief_nothing,
    brief_int,   brief_enum,   brief_bool,   brief_nothing,
    brief_string,
};

// Prints each line of the text after four spaces. Both "a\nb" and "a\nb\n" give two lines, as a
// final newline starts no further one, and an empty text prints nothing.
void print_indent(const char *text) {
    const size_t length = std::strlen(text);
    if (length == 0) return;
    // Room for the worst case, a text that is all one line: its length, 4 spaces and a newline. No
    // terminator is stored, because the precision given to log_help bounds what is read.
    auto *line = static_cast<char *>(mem_alloc(fyrn_size(static_cast<int64_t>(length) + 5), "print_indent"));
    const char *p = text;
    while (*p) {
        const char *end = std::strchr(p, '\n');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        std::memcpy(line, "    ", 4);
        std::memcpy(line + 4, p, n);
        line[4 + n] = '\n';
        log_help("%.*s", static_cast<int>(n + 5), line);
        // Steps over the newline if there was one; otherwise p lands on the terminator and the
        // loop ends.
        p += n + (end ? 1 : 0);
    }
    mem_free(line);
}

void list_modules(const fyrn_module *registry, bool brief) {
    for (const fyrn_module *module = registry; module; module = module->next)
        print_help_of(module, module->name, brief ? fyrn_brief_printer : fyrn_full_printer);
}

void fyrn_help_import(const char *spec) { help_one(spec, import_registry(), "fyrn_help_import"); }
void fyrn_help_export(const char *spec) { help_one(spec, export_registry(), "fyrn_help_export"); }
void fyrn_help_filter(const char *spec) { help_one(spec, filter_registry(), "fyrn_help_filter"); }
