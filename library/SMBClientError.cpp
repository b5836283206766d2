#include "library/SMBClientError.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace quillmoor {

namespace {

const char* prefixOf(SMBClientError::Kind kind) {
    using Kind = SMBClientError::Kind;
    switch (kind) {
        case Kind::badCredentials:
            return "Bad credentials: ";
        case Kind::hostNotFound:
            return "Host not found: ";
        case Kind::shareNotFound:
            return "Share not found: ";
        case Kind::pathNotFound:
            return "Path not found: ";
        case Kind::smb1Refused:
            return "Server only speaks SMB1 (refused): ";
        case Kind::timeout:
            return "SMB timeout: ";
        case Kind::shareEnumerationUnavailable:
            return "Share enumeration unavailable: ";
        case Kind::sessionExpired:
            return "Session expired: ";
        case Kind::invalidConfiguration:
            return "Invalid SMB configuration: ";
        case Kind::other:
            return "SMB error: ";
    }
    return "";
}

std::optional<SMBClientError::Kind> kindOfErrno(int number) {
    using Kind = SMBClientError::Kind;
    switch (number) {
        case EPERM:
        case EACCES:
            return Kind::badCredentials;
        case ENOENT:
        case ENOTDIR:
            return Kind::pathNotFound;
        case ENXIO:
        case ENODEV:
            return Kind::shareNotFound;
        case EBADF:
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
            return Kind::sessionExpired;
        case EINVAL:
            return Kind::invalidConfiguration;
        case ENETUNREACH:
        case ECONNREFUSED:
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return Kind::hostNotFound;
        case ETIMEDOUT:
            return Kind::timeout;
        default:
            return std::nullopt;
    }
}

}  // namespace

SMBClientError::SMBClientError(Kind kind, std::string detail)
    : std::runtime_error(prefixOf(kind) + detail), kind_(kind), detail_(std::move(detail)) {}

std::string SMBClientError::userMessage() const {
    switch (kind_) {
        case Kind::badCredentials:
            return "Authentication failed. Check username and password.";
        case Kind::hostNotFound:
            return "Server is unreachable. Check the host name or IP.";
        case Kind::shareNotFound:
            return "Share not found. Check the share name.";
        case Kind::pathNotFound:
            return "Sub-path not found on the share.";
        case Kind::smb1Refused:
            return "Server only speaks SMB1. SMB2/SMB3 is required.";
        case Kind::timeout:
        case Kind::shareEnumerationUnavailable:
            return "Connection timed out. Check the server and network.";
        case Kind::sessionExpired:
            return "SMB session expired: " + detail_;
        case Kind::invalidConfiguration:
            return "Invalid SMB configuration: " + detail_;
        case Kind::other:
            return "Connection failed: " + detail_;
    }
    return {};
}

SMBClientError SMBClientError::mapped(const std::exception& error, std::string_view context) {
    if (auto* smb = dynamic_cast<const SMBClientError*>(&error)) return *smb;
    if (auto* system = dynamic_cast<const std::system_error*>(&error);
        system && (system->code().category() == std::generic_category() ||
                   system->code().category() == std::system_category())) {
        const int number = system->code().value();
        const std::string description = std::strerror(number);
        if (auto kind = kindOfErrno(number))
            return SMBClientError(*kind, std::string(context) + ": " + description);
        return SMBClientError(
            Kind::other, std::string(context) + ": POSIX " + std::to_string(number) + " — " + description);
    }
    return SMBClientError(Kind::other, std::string(context) + ": " + error.what());
}

SMBClientError SMBClientError::mapped(std::exception_ptr error, std::string_view context) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return mapped(caught, context);
    } catch (...) {
        return SMBClientError(Kind::other, std::string(context) + ": unknown error");
    }
}

std::string operationExceededDetail(double seconds) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find('.') == std::string::npos && text.find('e') == std::string::npos) text += ".0";
    return "Operation exceeded " + text + "s";
}

}  // namespace quillmoor
