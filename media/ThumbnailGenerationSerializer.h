#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quillmoor {

// The process-wide turn of thumbnail generation: one generation at a time, granted in the order
// asked for, so client requests and long background work interleave fairly. Safe from any thread.
class ThumbnailGenerationSerializer {
  public:
    static ThumbnailGenerationSerializer& shared();

    ThumbnailGenerationSerializer() = default;
    ThumbnailGenerationSerializer(const ThumbnailGenerationSerializer&) = delete;
    ThumbnailGenerationSerializer& operator=(const ThumbnailGenerationSerializer&) = delete;

    // Takes the turn at once when it is free, otherwise waits behind every earlier caller.
    void waitForTurn();
    // Gives the turn back to the oldest waiting caller, or frees it. Call once per waitForTurn().
    void finishTurn();
    // How many callers wait behind the holder of the turn.
    uint64_t waitingCallers();

  private:
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    uint64_t nextTicket_ = 0;
    uint64_t servingTicket_ = 0;
};

// Holds the turn for its lifetime.
class ThumbnailGenerationTurn {
  public:
    explicit ThumbnailGenerationTurn(ThumbnailGenerationSerializer& serializer) : serializer_(serializer) {
        serializer_.waitForTurn();
    }
    ~ThumbnailGenerationTurn() { serializer_.finishTurn(); }
    ThumbnailGenerationTurn(const ThumbnailGenerationTurn&) = delete;
    ThumbnailGenerationTurn& operator=(const ThumbnailGenerationTurn&) = delete;

  private:
    ThumbnailGenerationSerializer& serializer_;
};

}  // namespace quillmoor
