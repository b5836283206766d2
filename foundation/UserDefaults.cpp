#include "foundation/UserDefaults.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/SystemLog.h"

namespace quillmoor {

namespace {

std::string_view trimmedStart(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r'))
        text.remove_prefix(1);
    return text;
}

// The leading integer of a text ("42abc" → 42), 0 when there is none.
int64_t leadingInteger(std::string_view text) {
    text = trimmedStart(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

double leadingDouble(std::string_view text) {
    text = trimmedStart(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    // Never destroyed: loggers may read settings while static objects are torn down.
    static UserDefaults* instance = new UserDefaults(AppPaths::configDirectory() / "settings.json");
    return *instance;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::lock_guard lock(mutex_);
    // Temporary files of writes that a kill interrupted are never renamed into place.
    const auto folder = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    AtomicFile::removeLeftovers(folder, file_.filename().string());
    loadLocked();
}

void UserDefaults::reload() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

void UserDefaults::loadLocked() {
    values_ = nlohmann::json::object();
    std::error_code existsError;
    if (!std::filesystem::exists(file_, existsError) && !existsError) return;
    std::ifstream input(file_, std::ios::binary);
    std::stringstream buffer;
    if (input) buffer << input.rdbuf();
    if (input && !input.bad()) {
        auto parsed = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
    }
    setAsideDamagedFileLocked();
}

void UserDefaults::setAsideDamagedFileLocked() {
    // The logger reads these settings itself, so this goes to the system log directly. The
    // damaged file is kept for recovery by hand instead of being replaced by the next write.
    static const SystemLog log("com.obrik.Quillmoor", "UserDefaults");
    std::filesystem::path damaged = file_;
    damaged += kDamagedSuffix;
    std::error_code renameError;
    std::filesystem::rename(file_, damaged, renameError);
    if (renameError) {
        log.write(SystemLogType::error, "The settings file " + file_.string() +
                                            " cannot be read or parsed and cannot be set aside (" +
                                            renameError.message() + "); starting with empty settings");
        return;
    }
    log.write(SystemLogType::error, "The settings file " + file_.string() +
                                        " cannot be read or parsed; kept it as " +
                                        damaged.filename().string() + " and started with empty settings");
}

void UserDefaults::saveLocked() const {
    std::error_code error;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), error);
    try {
        // Text that is not valid UTF-8 is written with replacement characters rather than lost.
        AtomicFile::write(file_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", 0600);
    } catch (const std::system_error& failure) {
        std::fprintf(stderr, "Quillmoor: cannot write the settings file: %s\n", failure.what());
    }
}

std::optional<nlohmann::json> UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

bool UserDefaults::hasKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

bool UserDefaults::boolForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer()) return value->get<int64_t>() != 0;
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) {
        auto text = trimmedStart(value->get_ref<const std::string&>());
        if (text.empty()) return false;
        const char first = text.front();
        if (first == 'y' || first == 'Y' || first == 't' || first == 'T') return true;
        return leadingInteger(text) != 0;
    }
    return false;
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_integer()) return value->get<int64_t>();
    if (value->is_number()) {
        const double number = value->get<double>();
        if (!(number == number)) return 0;
        if (number >= 9.2e18) return INT64_MAX;
        if (number <= -9.2e18) return INT64_MIN;
        return static_cast<int64_t>(number);
    }
    if (value->is_string()) return leadingInteger(value->get_ref<const std::string&>());
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return leadingDouble(value->get_ref<const std::string&>());
    return 0;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number()) return value->dump();
    return std::nullopt;
}

void UserDefaults::set(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    if (value.is_null()) {
        if (values_.erase(std::string(key)) == 0) return;
    } else {
        values_[std::string(key)] = std::move(value);
    }
    saveLocked();
}

void UserDefaults::removeObject(std::string_view key) {
    set(key, nullptr);
}

}  // namespace quillmoor
