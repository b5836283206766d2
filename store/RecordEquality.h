#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "foundation/Text.h"

namespace quillmoor {

// Field-by-field equality of records whose texts compare by Unicode canonical equivalence
// (a text written with precomposed characters equals the same text written decomposed).
// A record exposes `fields()` returning `std::tie(...)` of its fields in declaration order.
namespace record_equality {

inline bool fieldEqual(const std::string& a, const std::string& b) { return text::canonicallyEqual(a, b); }

template <typename T>
bool fieldEqual(const T& a, const T& b);

template <typename T>
bool fieldEqual(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || fieldEqual(*a, *b);
}

template <typename T>
bool fieldEqual(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index)
        if (!fieldEqual(a[index], b[index])) return false;
    return true;
}

template <typename T>
bool fieldEqual(const T& a, const T& b) {
    return a == b;
}

template <typename Tuple, std::size_t... I>
bool tupleEqual(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
    return (fieldEqual(std::get<I>(a), std::get<I>(b)) && ...);
}

}  // namespace record_equality

template <typename Record>
bool canonicalRecordEqual(const Record& a, const Record& b) {
    auto left = a.fields();
    auto right = b.fields();
    using Tuple = decltype(left);
    return record_equality::tupleEqual(left, right, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

}  // namespace quillmoor
