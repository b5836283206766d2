#pragma once

// The lifecycle of camera playback against camera removal: per camera a phase (available, being
// deleted, deleted) and a generation that grows with every finished deletion; start reservations
// valid only while the camera is available and still in their generation; sessions bound to the
// camera once staged; deletion reservations that block new starts and list the sessions to stop;
// and one resolution of a camera's stream shared by the starts that want it at the same time.
//
// State sits behind one mutex that is never held while a resolution runs or is waited for; every
// wait is followed by a fresh admission check, and flight updates after a wait compare the
// flight's identity, so a newer flight or a deletion always wins. Safe from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "foundation/CancellationError.h"
#include "foundation/TemporaryReportFile.h"
#include "media/DecodeElementFragments.h"

namespace quillmoor {

// What resolving a camera for playback gives: carried from the resolver to the waiting starts.
struct ResolvedCameraStream {
    int64_t cameraID = 0;
    std::string cameraName;
    RTSPCameraSourceConfig sourceConfig;
    std::string probeMetadataOrigin;
};

struct CameraStartReservation {
    int64_t cameraID = 0;
    uint64_t generation = 0;
    std::string id;
    auto operator<=>(const CameraStartReservation&) const = default;
};

struct CameraDeletionReservation {
    int64_t cameraID = 0;
    uint64_t generation = 0;
    std::string id;
    auto operator<=>(const CameraDeletionReservation&) const = default;
};

// The one refusal of the lifecycle: the camera is being removed or was removed, or the start's
// reservation no longer holds.
class CameraPlaybackAdmissionError : public std::runtime_error {
  public:
    CameraPlaybackAdmissionError() : std::runtime_error("This camera was removed from the server") {}
};

template <typename Value>
class CameraPlaybackLifecycleCoordinator {
  public:
    // Produces the resolved value; it should give up when its stop token fires (the flight was
    // abandoned by every waiter or the camera is being deleted).
    using Resolver = std::function<Value(std::stop_token)>;

    CameraPlaybackLifecycleCoordinator() = default;
    // Asks every resolution still running to stop and waits for it.
    ~CameraPlaybackLifecycleCoordinator() {
        std::vector<std::shared_future<Value>> tasks;
        {
            std::lock_guard guard(mutex_);
            for (auto& [camera, flight] : flights_) flight.stop.request_stop();
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task.wait();
    }
    CameraPlaybackLifecycleCoordinator(const CameraPlaybackLifecycleCoordinator&) = delete;
    CameraPlaybackLifecycleCoordinator& operator=(const CameraPlaybackLifecycleCoordinator&) = delete;

    CameraStartReservation reserveStart(int64_t cameraID) {
        std::lock_guard guard(mutex_);
        if (phaseLocked(cameraID).kind != Phase::available) throw CameraPlaybackAdmissionError();
        CameraStartReservation reservation{cameraID, generationLocked(cameraID), randomUppercaseUUID()};
        starts_[reservation.id] = StartState{cameraID, reservation.generation, std::nullopt};
        return reservation;
    }

    void ensureAdmitted(const CameraStartReservation& reservation) const {
        std::lock_guard guard(mutex_);
        ensureAdmittedLocked(reservation);
    }

    // The camera's stream, resolved once for every start of the same generation that asks at the
    // same time (a forced refresh joins only a forced resolution). Throws
    // CameraPlaybackAdmissionError, CancellationError (when `cancel` fires; the reservation is then
    // released) or the resolver's own error.
    Value resolveStream(const CameraStartReservation& reservation, bool forceRefresh,
                        const Resolver& resolver, std::stop_token cancel = {}) {
        for (;;) {
            std::unique_lock lock(mutex_);
            ensureAdmittedLocked(reservation);
            if (forceRefresh) {
                auto running = flights_.find(reservation.cameraID);
                if (running != flights_.end() && running->second.generation == reservation.generation &&
                    running->second.purpose == Purpose::normal && !running->second.isCompleted) {
                    // A forced refresh lets the normal resolution in progress finish first.
                    const Flight awaited = running->second;
                    lock.unlock();
                    const bool succeeded = awaitFlight(awaited, reservation, cancel);
                    lock.lock();
                    if (auto current = flights_.find(reservation.cameraID);
                        current != flights_.end() && current->second.id == awaited.id) {
                        if (succeeded)
                            current->second.isCompleted = true;
                        else
                            flights_.erase(current);
                    }
                    lock.unlock();
                    CancellationError::checkCancellation(cancel);
                    ensureAdmitted(reservation);
                    continue;
                }
            }
            Flight flight;
            auto existing = flights_.find(reservation.cameraID);
            if (existing != flights_.end() && existing->second.generation == reservation.generation &&
                (!forceRefresh || existing->second.purpose == Purpose::forcedRefresh)) {
                existing->second.waiters.insert(reservation.id);
                flight = existing->second;
            } else {
                flight.id = ++nextFlightID_;
                flight.generation = reservation.generation;
                flight.purpose = forceRefresh ? Purpose::forcedRefresh : Purpose::normal;
                flight.waiters.insert(reservation.id);
                flight.task = std::async(std::launch::async, [resolver, token = flight.stop.get_token()] {
                                  return resolver(token);
                              }).share();
                std::erase_if(tasks_, [](const std::shared_future<Value>& task) {
                    return task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                });
                tasks_.push_back(flight.task);
                // An earlier flight keeps running for its own waiters.
                flights_[reservation.cameraID] = flight;
            }
            lock.unlock();

            if (!awaitFlight(flight, reservation, cancel)) {
                leaveResolutionFlight(reservation);
                flight.task.get();  // rethrows the resolver's error
            }
            {
                std::lock_guard guard(mutex_);
                if (auto current = flights_.find(reservation.cameraID);
                    current != flights_.end() && current->second.id == flight.id)
                    current->second.isCompleted = true;
            }
            leaveResolutionFlight(reservation);
            CancellationError::checkCancellation(cancel);
            ensureAdmitted(reservation);
            return flight.task.get();
        }
    }

    void release(const CameraStartReservation& reservation) {
        {
            std::lock_guard guard(mutex_);
            if (auto start = starts_.find(reservation.id); start != starts_.end()) {
                if (start->second.stagedSessionID) {
                    auto bound = sessionToCameraID_.find(*start->second.stagedSessionID);
                    if (bound != sessionToCameraID_.end() && bound->second == reservation.cameraID)
                        sessionToCameraID_.erase(bound);
                }
                starts_.erase(start);
            }
        }
        leaveResolutionFlight(reservation);
    }

    void leaveResolutionFlight(const CameraStartReservation& reservation) {
        std::lock_guard guard(mutex_);
        auto flight = flights_.find(reservation.cameraID);
        if (flight == flights_.end() || flight->second.generation != reservation.generation) return;
        flight->second.waiters.erase(reservation.id);
        if (!flight->second.waiters.empty()) return;
        flight->second.stop.request_stop();
        flights_.erase(flight);
    }

    void stage(const std::string& sessionID, const CameraStartReservation& reservation,
               std::stop_token cancel = {}) {
        CancellationError::checkCancellation(cancel);
        std::lock_guard guard(mutex_);
        ensureAdmittedLocked(reservation);
        auto start = starts_.find(reservation.id);
        if (start == starts_.end()) throw CameraPlaybackAdmissionError();
        start->second.stagedSessionID = sessionID;
        sessionToCameraID_[sessionID] = reservation.cameraID;
    }

    void commit(const std::string& sessionID, const CameraStartReservation& reservation,
                std::stop_token cancel = {}) {
        CancellationError::checkCancellation(cancel);
        {
            std::lock_guard guard(mutex_);
            ensureAdmittedLocked(reservation);
            auto start = starts_.find(reservation.id);
            auto bound = sessionToCameraID_.find(sessionID);
            if (start == starts_.end() || start->second.stagedSessionID != sessionID ||
                bound == sessionToCameraID_.end() || bound->second != reservation.cameraID)
                throw CameraPlaybackAdmissionError();
            starts_.erase(start);
        }
        leaveResolutionFlight(reservation);
    }

    // The camera's deletion in force (the same one when already deleting) and the sessions bound
    // to the camera. New starts are refused from here on; a resolution in flight is abandoned.
    std::pair<CameraDeletionReservation, std::vector<std::string>> reserveDeletion(int64_t cameraID) {
        std::lock_guard guard(mutex_);
        const PhaseEntry phase = phaseLocked(cameraID);
        if (phase.kind == Phase::deleting) return {phase.deletion, sessionIDsLocked(cameraID)};
        CameraDeletionReservation deletion{cameraID, generationLocked(cameraID), randomUppercaseUUID()};
        phases_[cameraID] = PhaseEntry{Phase::deleting, deletion};
        if (auto flight = flights_.find(cameraID); flight != flights_.end()) {
            flight->second.stop.request_stop();
            flights_.erase(flight);
        }
        return {deletion, sessionIDsLocked(cameraID)};
    }

    std::vector<std::string> sessionIDs(int64_t cameraID) const {
        std::lock_guard guard(mutex_);
        return sessionIDsLocked(cameraID);
    }

    // Ends the deletion in force (another reservation changes nothing): the camera moves to the
    // next generation, deleted or available again, and every start reservation of it is dropped.
    void finishDeletion(const CameraDeletionReservation& deletion, bool removed) {
        std::lock_guard guard(mutex_);
        const PhaseEntry phase = phaseLocked(deletion.cameraID);
        if (phase.kind != Phase::deleting || phase.deletion != deletion) return;
        generations_[deletion.cameraID] = deletion.generation + 1;
        phases_[deletion.cameraID] = PhaseEntry{removed ? Phase::deleted : Phase::available, {}};
        std::erase_if(starts_, [&](const auto& entry) { return entry.second.cameraID == deletion.cameraID; });
    }

    // Unbinds a session from its camera; false when it was not bound.
    bool deregisterSession(const std::string& sessionID) {
        std::lock_guard guard(mutex_);
        return sessionToCameraID_.erase(sessionID) > 0;
    }

    std::optional<int64_t> cameraOfSession(const std::string& sessionID) const {
        std::lock_guard guard(mutex_);
        auto bound = sessionToCameraID_.find(sessionID);
        return bound == sessionToCameraID_.end() ? std::nullopt : std::optional(bound->second);
    }

    bool hasResolutionFlight(int64_t cameraID) const {
        std::lock_guard guard(mutex_);
        return flights_.contains(cameraID);
    }

  private:
    enum class Phase { deleting, available, deleted };
    enum class Purpose { normal, forcedRefresh };
    struct PhaseEntry {
        Phase kind = Phase::available;
        CameraDeletionReservation deletion;  // for `deleting`
    };
    struct StartState {
        int64_t cameraID = 0;
        uint64_t generation = 0;
        std::optional<std::string> stagedSessionID;
    };
    struct Flight {
        uint64_t id = 0;
        uint64_t generation = 0;
        std::shared_future<Value> task;
        std::stop_source stop;
        std::set<std::string> waiters;
        Purpose purpose = Purpose::normal;
        bool isCompleted = false;
    };

    PhaseEntry phaseLocked(int64_t cameraID) const {
        auto phase = phases_.find(cameraID);
        return phase == phases_.end() ? PhaseEntry{} : phase->second;
    }
    uint64_t generationLocked(int64_t cameraID) const {
        auto generation = generations_.find(cameraID);
        return generation == generations_.end() ? 0 : generation->second;
    }
    void ensureAdmittedLocked(const CameraStartReservation& reservation) const {
        auto start = starts_.find(reservation.id);
        if (start == starts_.end() || start->second.cameraID != reservation.cameraID ||
            start->second.generation != reservation.generation ||
            generationLocked(reservation.cameraID) != reservation.generation ||
            phaseLocked(reservation.cameraID).kind != Phase::available)
            throw CameraPlaybackAdmissionError();
    }
    std::vector<std::string> sessionIDsLocked(int64_t cameraID) const {
        std::vector<std::string> sessions;
        for (const auto& [sessionID, camera] : sessionToCameraID_)
            if (camera == cameraID) sessions.push_back(sessionID);
        return sessions;
    }
    // Waits for the flight's task: true when it produced a value, false when it failed. A
    // cancellation of the caller releases the reservation and throws CancellationError.
    bool awaitFlight(const Flight& flight, const CameraStartReservation& reservation,
                     const std::stop_token& cancel) {
        while (flight.task.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            if (cancel.stop_requested()) {
                release(reservation);
                throw CancellationError();
            }
        }
        try {
            flight.task.get();
            return true;
        } catch (...) {
            return false;
        }
    }

    mutable std::mutex mutex_;
    std::map<int64_t, PhaseEntry> phases_;
    std::map<int64_t, uint64_t> generations_;
    std::map<std::string, StartState> starts_;
    std::map<int64_t, Flight> flights_;
    std::map<std::string, int64_t> sessionToCameraID_;
    // Every resolution started, so that destruction waits for the ones still running.
    std::vector<std::shared_future<Value>> tasks_;
    uint64_t nextFlightID_ = 0;
};

}  // namespace quillmoor
