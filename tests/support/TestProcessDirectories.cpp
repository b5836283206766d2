// Before any test of this executable runs, the program's folders point at a fresh temporary
// folder, so the process-wide settings, secrets and log writer never touch the user's own files.
#include "support/TestDirectories.h"

namespace {

const quillmoor::test::ScopedTestDirectories processDirectories;

}  // namespace
