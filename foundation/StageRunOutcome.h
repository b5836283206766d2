#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quillmoor {

// The result of one maintenance stage run.
template <class Value>
struct StageRunOutcome {
    enum class Kind { completed, skipped, failed, cancelled };
    Kind kind = Kind::cancelled;
    std::optional<Value> value;  // completed
    std::string message;         // skipped: the reason; failed: the message

    static StageRunOutcome completed(Value value) { return {Kind::completed, std::move(value), {}}; }
    static StageRunOutcome skipped(std::string reason) {
        return {Kind::skipped, std::nullopt, std::move(reason)};
    }
    static StageRunOutcome failed(std::string message) {
        return {Kind::failed, std::nullopt, std::move(message)};
    }
    static StageRunOutcome cancelled() { return {Kind::cancelled, std::nullopt, {}}; }
    bool operator==(const StageRunOutcome&) const = default;
};

}  // namespace quillmoor
