#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace quillmoor::record_coding {

// Keyed JSON coding shared by the records: member names are field names, absent optionals are
// left out on writing, a missing or null optional reads as absent, a missing required member
// throws nlohmann::json::out_of_range and a member of the wrong type nlohmann::json::type_error.

template <typename T>
void put(nlohmann::json& json, const char* key, const T& value) {
    json[key] = value;
}

template <typename T>
void put(nlohmann::json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

template <typename T>
void take(const nlohmann::json& json, const char* key, T& value) {
    value = json.at(key).template get<T>();
}

template <typename T>
void take(const nlohmann::json& json, const char* key, std::optional<T>& value) {
    const auto member = json.find(key);
    if (member == json.end() || member->is_null()) {
        value.reset();
    } else {
        value = member->template get<T>();
    }
}

// Removes white space and line breaks (ASCII and the Unicode space separators) at both ends.
std::string trimmed(std::string_view text);

// Upper- and lower-case of ASCII letters; other characters stay as they are.
std::string asciiUppercase(std::string_view text);
std::string asciiLowercase(std::string_view text);

}  // namespace quillmoor::record_coding

namespace quillmoor::record_coding {

// Raw values of an enumeration, kept as a table of (case, text) pairs in declaration order.
template <typename Enum, std::size_t N>
using RawValueTable = std::array<std::pair<Enum, std::string_view>, N>;

template <typename Enum, std::size_t N>
std::string_view rawValueIn(const RawValueTable<Enum, N>& table, Enum value) {
    for (const auto& [candidate, raw] : table)
        if (candidate == value) return raw;
    return table.front().second;
}

// Exact, case-sensitive construction from a raw value; none for any other text.
template <typename Enum, std::size_t N>
std::optional<Enum> caseFor(const RawValueTable<Enum, N>& table, std::string_view raw) {
    for (const auto& [candidate, text] : table)
        if (text == raw) return candidate;
    return std::nullopt;
}

// Fails a read with nlohmann::json::other_error carrying `message`.
[[noreturn]] void invalidValue(const nlohmann::json& json, const std::string& message);

// Reads an enumeration from its text with the exact construction `parse`; any other text fails.
template <typename Enum, typename Parse>
Enum enumFromJSON(const nlohmann::json& json, Parse parse) {
    const auto text = json.template get<std::string>();
    if (auto value = parse(text)) return *value;
    invalidValue(json, "unknown value \"" + text + "\"");
}

}  // namespace quillmoor::record_coding
