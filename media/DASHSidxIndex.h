#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// Why a segment index could not be read.
class DASHSidxParseError : public std::runtime_error {
  public:
    enum class Kind { needMoreData, malformed, unsupported, sidxNotFound };
    DASHSidxParseError(Kind kind, std::string message, int64_t byteCount = 0)
        : std::runtime_error(std::move(message)), kind_(kind), byteCount_(byteCount) {}
    Kind kind() const { return kind_; }
    // For needMoreData: parse again with at least this many bytes.
    int64_t byteCount() const { return byteCount_; }

  private:
    Kind kind_;
    int64_t byteCount_;
};

// The segment index ('sidx' box) at the head of an on-demand DASH file: where each fragment lies
// and when it plays.
struct DASHSidxIndex {
    struct Fragment {
        int64_t byteStart = 0;
        int64_t byteSize = 0;
        int64_t timeStartNs = 0;
        int64_t durationNs = 0;
        bool operator==(const Fragment&) const = default;
    };

    int64_t initSegmentEnd = 0;
    std::vector<Fragment> fragments;
    int64_t totalEndByte = 0;
    int64_t durationNs = 0;

    // Reads the index from the head bytes of the file (from offset 0). Throws DASHSidxParseError.
    static DASHSidxIndex parse(std::string_view bytes);

    // The last fragment that starts at or before the time; the first one for earlier times.
    const Fragment& fragment(int64_t atTimeNs) const;
};

}  // namespace quillmoor
