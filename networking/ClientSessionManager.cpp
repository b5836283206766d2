#include "networking/ClientSessionManager.h"

#include <boost/asio/post.hpp>

#include "networking/IdentifierPrefix.h"

namespace quillmoor {

ClientSessionManager::ClientSessionManager() = default;

ClientSessionManager::~ClientSessionManager() {
    hookThread_.join();
}

void ClientSessionManager::createSession(const std::string& clientID, const std::string& deviceIdentifier,
                                         const std::string& deviceName) {
    ClientSession session{deviceIdentifier, deviceName, true, std::chrono::system_clock::now(), std::nullopt};
    {
        std::lock_guard lock(mutex_);
        sessions_.insert_or_assign(clientID, std::move(session));
    }
    logger_.info("Created session for client " + identifierPrefix(clientID) + ": device=" + deviceName);
}

std::optional<ClientSession> ClientSessionManager::session(const std::string& clientID) const {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(clientID);
    if (found == sessions_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> ClientSessionManager::authenticatedClientIDs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& [clientID, session] : sessions_) {
        if (session.isAuthenticated) result.push_back(clientID);
    }
    return result;
}

std::vector<std::string> ClientSessionManager::clientIDs(const std::string& deviceIdentifier) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& [clientID, session] : sessions_) {
        if (session.isAuthenticated && session.deviceIdentifier == deviceIdentifier) result.push_back(clientID);
    }
    return result;
}

std::vector<ClientSession> ClientSessionManager::authenticatedSessions() const {
    std::lock_guard lock(mutex_);
    std::vector<ClientSession> result;
    for (const auto& [clientID, session] : sessions_) {
        if (session.isAuthenticated) result.push_back(session);
    }
    return result;
}

std::vector<AuthenticatedSessionSnapshot> ClientSessionManager::authenticatedSessionSnapshots() const {
    std::lock_guard lock(mutex_);
    std::vector<AuthenticatedSessionSnapshot> result;
    for (const auto& [clientID, session] : sessions_) {
        if (session.isAuthenticated) result.push_back({clientID, session});
    }
    return result;
}

void ClientSessionManager::setProfileID(const std::optional<std::string>& profileID, const std::string& clientID) {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(clientID);
    if (found != sessions_.end()) found->second.profileId = profileID;
}

void ClientSessionManager::removeSession(const std::string& clientID) {
    ClientSession removed;
    SessionRemovedHook hook;
    {
        std::lock_guard lock(mutex_);
        const auto found = sessions_.find(clientID);
        if (found == sessions_.end()) return;
        removed = std::move(found->second);
        sessions_.erase(found);
        hook = onSessionRemoved_;
    }
    logger_.info("Removed session for client " + identifierPrefix(clientID) + ": device=" + removed.deviceName);
    if (!hook) return;

    // The hook runs on the hook thread; the manager's destructor waits for it.
    boost::asio::post(hookThread_, [this, clientID, hook = std::move(hook), removed = std::move(removed)] {
        // A failing hook must not end the process; the removal itself already happened.
        try {
            hook(removed);
        } catch (const std::exception& error) {
            logger_.error("Session-removal hook failed for client " + identifierPrefix(clientID) + ": " +
                          error.what());
        } catch (...) {
            logger_.error("Session-removal hook failed for client " + identifierPrefix(clientID));
        }
    });
}

void ClientSessionManager::setOnSessionRemoved(SessionRemovedHook hook) {
    std::lock_guard lock(mutex_);
    onSessionRemoved_ = std::move(hook);
}

}  // namespace quillmoor
