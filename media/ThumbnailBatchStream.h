#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace quillmoor {

// A stream of (offset in seconds, JPEG bytes) pairs made by a producer thread of its own. The
// buffer is unbounded, so the producer never waits for the consumer. Destroying the stream (the
// consumer leaving) cancels the producer and waits for it to release its pipeline.
class ThumbnailBatchStream {
  public:
    using Element = std::pair<double, std::string>;
    using Producer = std::function<void(std::stop_token, ThumbnailBatchStream&)>;

    // A stream that is already finished.
    static std::unique_ptr<ThumbnailBatchStream> finished();
    // Starts `producer` on its own thread; the stream finishes when it returns.
    static std::unique_ptr<ThumbnailBatchStream> start(Producer producer);

    ~ThumbnailBatchStream();
    ThumbnailBatchStream(const ThumbnailBatchStream&) = delete;
    ThumbnailBatchStream& operator=(const ThumbnailBatchStream&) = delete;

    // The next element, waiting for it; nothing once the stream has finished.
    std::optional<Element> next();

    // Producer side.
    void yield(Element element);

  private:
    ThumbnailBatchStream() = default;
    void finish();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Element> buffer_;
    bool finished_ = false;
    std::jthread producer_;
};

}  // namespace quillmoor
