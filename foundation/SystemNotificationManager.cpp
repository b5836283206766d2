#include "foundation/SystemNotificationManager.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "foundation/SubprocessRunner.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::optional<std::filesystem::path> findOnPath(std::string_view program) {
    const std::string path = environment("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string directory = path.substr(start, end - start);
        start = end + 1;
        if (directory.empty()) continue;  // the current folder is never searched
        const std::filesystem::path candidate = std::filesystem::path(directory) / program;
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
            return candidate;
    }
    return std::nullopt;
}

}  // namespace

SystemNotificationManager& SystemNotificationManager::shared() {
    static SystemNotificationManager manager;
    return manager;
}

bool SystemNotificationManager::ensureAuthorized() const {
    if (!environment("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    std::error_code error;
    if (!runtime.empty() && std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error))
        return true;
    logger_.debug("No desktop session bus for system notifications; skipping notification");
    return false;
}

void SystemNotificationManager::add(const SystemNotificationRequest& request) const {
    const std::optional<std::filesystem::path> program = findOnPath(kNotifySend);
    if (!program) throw std::runtime_error("notify-send is not installed");
    const std::vector<std::string> arguments{
        "--app-name=Quillmoor",
        "--hint=string:x-quillmoor-identifier:" + request.identifier,
        request.playsDefaultSound ? "--hint=string:sound-name:message-new-instant"
                                  : "--hint=boolean:suppress-sound:true",
        // Title and body are never read as options.
        "--",
        request.title,
        request.body,
    };
    const SubprocessResult result =
        SubprocessRunner::run(*program, arguments, std::nullopt, std::string(), kTimeLimit);
    if (result.terminationReason.kind == TerminationReason::Kind::timeout) {
        throw std::runtime_error("notify-send did not finish in time");
    }
    if (result.terminationReason.kind != TerminationReason::Kind::exited || result.exitCode != 0) {
        const std::string reason = trimmingWhitespaceAndNewlines(result.standardError);
        throw std::runtime_error(
            reason.empty() ? "notify-send ended with status " + std::to_string(result.exitCode) : reason);
    }
}

SystemNotificationPostOutcome SystemNotificationManager::post(const std::string& identifier,
                                                              const std::string& title,
                                                              const std::string& body, bool sound) const {
    if (!ensureAuthorized()) return SystemNotificationPostOutcome::notAuthorized();
    try {
        add({identifier, title, body, sound});
    } catch (const std::exception& error) {
        logger_.error("Failed posting system notification: " + std::string(error.what()));
        return SystemNotificationPostOutcome::failed(error.what());
    }
    logger_.info("Posted system notification: " + identifier);
    return SystemNotificationPostOutcome::posted();
}

}  // namespace quillmoor
