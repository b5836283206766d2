#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmoor {

// The settings store: one JSON object kept in memory and written whole to its file after every
// change (atomically: temporary file, fsync, rename). Typed reads coerce the way settings are
// expected to read: a number or a text read as a bool or an integer, and so on. Every method is
// safe from any thread.
class UserDefaults {
public:
    // The process-wide store: "settings.json" in the configuration directory.
    static UserDefaults& standard();

    // Suffix of a settings file set aside because it could not be read or parsed.
    static constexpr std::string_view kDamagedSuffix = ".damaged";

    // A store over `file`; first removes temporary files that interrupted writes left beside it,
    // then reads it when it exists. A file that cannot be read or parsed (not a JSON object) is
    // renamed to "<file>.damaged" (replacing an older one) with an error line, and the store
    // starts empty.
    explicit UserDefaults(std::filesystem::path file);

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // true for true, a non-zero number, or a text starting with "y", "Y", "t", "T" or a non-zero
    // integer; false for everything else and when absent.
    bool boolForKey(std::string_view key) const;
    // An integer, a double (truncated), a bool (0/1) or a text with a leading integer; else 0.
    int64_t integerForKey(std::string_view key) const;
    // A number, a bool (0/1) or a text with a leading number; else 0.
    double doubleForKey(std::string_view key) const;
    // A text as is, a number as its decimal text; else nullopt.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // The stored value, whatever its type.
    std::optional<nlohmann::json> objectForKey(std::string_view key) const;
    bool hasKey(std::string_view key) const;

    // Stores `value` under `key` (null removes the key) and writes the file.
    void set(std::string_view key, nlohmann::json value);
    void removeObject(std::string_view key);

    // Reads the file again, dropping the in-memory state (a damaged file is set aside as above).
    void reload();

    const std::filesystem::path& file() const { return file_; }

private:
    void loadLocked();
    void setAsideDamagedFileLocked();
    void saveLocked() const;

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace quillmoor
