// GLib and GStreamer keep process-wide allocations (type system, plug-in registry, thread pools)
// that they never free; LeakSanitizer builds of this suite ignore leaks reached only from them.
#include "support/LeakSanitizerSuppressionLists.h"

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return QUILLMOOR_GSTREAMER_LEAK_SUPPRESSIONS
        // Encoder libraries that keep allocations past their encoder's end.
        "leak:libx265.so\n"
        "leak:libmjpegutils-2.1.so\n"
        "leak:libmpeg2encpp-2.1.so\n";
}
