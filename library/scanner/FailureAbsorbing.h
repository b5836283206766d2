#pragma once

#include <exception>
#include <optional>

namespace quillmoor {

// Runs a look-up whose failure counts as "nothing found" (the failing side has logged it): the
// optional it answers, or nothing when it throws.
template <class Call>
auto nothingOnFailure(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs a step whose failure is ignored (the failing side has logged it).
template <class Call>
void ignoringFailure(Call call) {
    try {
        call();
    } catch (const std::exception&) {
    }
}

}  // namespace quillmoor
