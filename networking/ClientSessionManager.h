#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "foundation/AppLogger.h"
#include "networking/AuthenticatedSessionSnapshot.h"
#include "networking/ClientSession.h"

namespace quillmoor {

// The registry of signed-in clients, by client identifier (a WebSocket connection or a long-poll
// client). Sessions live in memory only; everything handed out is a copy, so a handler decides
// on the state at the moment of its call. Safe from any thread.
class ClientSessionManager {
public:
  // Called with every removed session on the manager's hook thread, after the entry is gone.
  using SessionRemovedHook = std::function<void(const ClientSession&)>;

  ClientSessionManager();
  // Waits for removal hooks already started, then stops the hook thread.
  ~ClientSessionManager();
  ClientSessionManager(const ClientSessionManager&) = delete;
  ClientSessionManager& operator=(const ClientSessionManager&) = delete;

  // Stores a new authenticated session without profile, replacing any session of the client
  // identifier without calling the hook.
  void createSession(const std::string& clientID, const std::string& deviceIdentifier,
                     const std::string& deviceName);
  std::optional<ClientSession> session(const std::string& clientID) const;
  std::vector<std::string> authenticatedClientIDs() const;
  // Exact text match on the device identifier.
  std::vector<std::string> clientIDs(const std::string& deviceIdentifier) const;
  std::vector<ClientSession> authenticatedSessions() const;
  std::vector<AuthenticatedSessionSnapshot> authenticatedSessionSnapshots() const;
  // Sets or clears the active profile; does nothing when the client has no session.
  void setProfileID(const std::optional<std::string>& profileID, const std::string& clientID);
  // Removes the session and starts the hook with it without waiting; nothing when absent.
  void removeSession(const std::string& clientID);

  void setOnSessionRemoved(SessionRemovedHook hook);

private:
  AppLogger logger_{"ClientSessionManager"};
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ClientSession> sessions_;
  SessionRemovedHook onSessionRemoved_;
  // Runs the removal hooks one after another, so a slow hook delays neither a removal nor any
  // other call. Declared last: joined first, while the logger still exists.
  boost::asio::thread_pool hookThread_{1};
};

}  // namespace quillmoor
