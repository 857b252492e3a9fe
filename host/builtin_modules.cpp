// The built-in modules, registered in this fixed order at start-up.
#include "host/host.h"

void register_export_420p();
void register_export_null();
void register_export_planar();
#ifdef FYRN_HAVE_PNG
void register_export_png();
#endif
void register_export_y4m();
void register_chromalock();
void register_edgeclean();
void register_reil();
void register_setcolor();
void register_timecode();
void register_tooncine();
void register_toonclean();
void register_toonframe();
void register_import_420p();
void register_import_y4m();
void register_import_planar();

void register_builtin_modules() {
    // Once per process, also when the program is driven more than once.
    static bool registered = false;
    if (registered) return;
    registered = true;
    register_export_420p();
    register_export_null();
    register_export_planar();
#ifdef FYRN_HAVE_PNG
    register_export_png();
#endif
    register_export_y4m();
    register_chromalock();
    register_edgeclean();
    register_reil();
    register_setcolor();
    register_timecode();
    register_tooncine();
    register_toonclean();
    register_toonframe();
    register_import_420p();
    register_import_y4m();
    register_import_planar();
}
