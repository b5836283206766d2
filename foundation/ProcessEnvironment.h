#pragma once

#include <string_view>

namespace quillmoor {

// True inside a unit-test host: the environment names a test configuration or bundle
// ("XCTestConfigurationFilePath", "XCTestBundlePath") or marks a test run ("QUILLMOOR_TEST", which
// the test suites set).
bool isRunningTests();

// True when a debugger (or any other tracer) traces this process.
bool isDebuggerAttached();

// The tracer's process id from the text of /proc/<pid>/status; 0 when untraced or unreadable.
long tracerPidFromStatus(std::string_view status);

}  // namespace quillmoor
