#include "foundation/ProcessEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quillmoor {

bool isRunningTests() {
    for (const char* name : {"XCTestConfigurationFilePath", "XCTestBundlePath", "QUILLMOOR_TEST"}) {
        if (std::getenv(name) != nullptr) return true;
    }
    return false;
}

long tracerPidFromStatus(std::string_view status) {
    static constexpr std::string_view kField = "TracerPid:";
    std::size_t lineStart = 0;
    while (lineStart < status.size()) {
        std::size_t lineEnd = status.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = status.size();
        std::string_view line = status.substr(lineStart, lineEnd - lineStart);
        if (line.substr(0, kField.size()) == kField) {
            long pid = 0;
            for (char c : line.substr(kField.size())) {
                if (c == ' ' || c == '\t') continue;
                if (c < '0' || c > '9') break;
                pid = pid * 10 + (c - '0');
                if (pid > 1'000'000'000) return 0;
            }
            return pid;
        }
        lineStart = lineEnd + 1;
    }
    return 0;
}

bool isDebuggerAttached() {
    std::ifstream file("/proc/self/status");
    if (!file) return false;
    std::stringstream contents;
    contents << file.rdbuf();
    return tracerPidFromStatus(contents.str()) != 0;
}

}  // namespace quillmoor
