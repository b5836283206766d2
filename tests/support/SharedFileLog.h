#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/FileLogWriter.h"
#include "support/TestDirectories.h"

namespace quillmoor::test {

// Lines that loggers write while it lives go to its temporary folder through the shared writer;
// `stop` switches file logging off again and returns what the day file holds.
class SharedFileLog {
  public:
    SharedFileLog() {
        writer_.configure(logs_.path());
        writer_.setEnabled(true);
    }
    std::string stop() {
        writer_.setEnabled(false);
        writer_.flush();
        std::ifstream input(logs_.path() / FileLogWriter::dayFileName(
                                               FileLogWriter::dayString(std::chrono::system_clock::now())),
                            std::ios::binary);
        std::stringstream buffer;
        buffer << input.rdbuf();
        return buffer.str();
    }

  private:
    TemporaryFolder logs_;
    FileLogWriter& writer_ = FileLogWriter::shared();
};

}  // namespace quillmoor::test
