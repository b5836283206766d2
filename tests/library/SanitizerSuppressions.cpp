// libsmbclient keeps process-wide state (its configuration and talloc contexts) for the life of the
// process; LeakSanitizer would report it at exit under the sanitizer builds.
#include "support/LeakSanitizerSuppressionLists.h"

extern "C" const char* __lsan_default_suppressions() {
    return QUILLMOOR_SMBCLIENT_LEAK_SUPPRESSIONS;
}
