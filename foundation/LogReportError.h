#pragma once

#include <stdexcept>
#include <string>

namespace quillmoor {

// A failure of gathering, compressing or checking a log report: the component's domain, a code
// and the text the log report view shows (`what()`).
class LogReportError : public std::runtime_error {
  public:
    LogReportError(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }

  private:
    std::string domain_;
    int code_;
};

}  // namespace quillmoor
