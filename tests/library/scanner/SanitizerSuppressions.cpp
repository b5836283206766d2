// The scans use GStreamer and libsmbclient, whose process-wide allocations are never freed.
#include "support/LeakSanitizerSuppressionLists.h"

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return QUILLMOOR_GSTREAMER_LEAK_SUPPRESSIONS QUILLMOOR_SMBCLIENT_LEAK_SUPPRESSIONS;
}
