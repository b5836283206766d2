#include "media/ThumbnailBatchStream.h"

namespace quillmoor {

std::unique_ptr<ThumbnailBatchStream> ThumbnailBatchStream::finished() {
    std::unique_ptr<ThumbnailBatchStream> stream(new ThumbnailBatchStream());
    stream->finish();
    return stream;
}

std::unique_ptr<ThumbnailBatchStream> ThumbnailBatchStream::start(Producer producer) {
    std::unique_ptr<ThumbnailBatchStream> stream(new ThumbnailBatchStream());
    ThumbnailBatchStream* target = stream.get();
    stream->producer_ = std::jthread([target, producer = std::move(producer)](std::stop_token token) {
        producer(token, *target);
        target->finish();
    });
    return stream;
}

ThumbnailBatchStream::~ThumbnailBatchStream() {
    if (producer_.joinable()) {
        producer_.request_stop();
        producer_.join();
    }
}

std::optional<ThumbnailBatchStream::Element> ThumbnailBatchStream::next() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return !buffer_.empty() || finished_; });
    if (buffer_.empty()) return std::nullopt;
    Element element = std::move(buffer_.front());
    buffer_.pop_front();
    return element;
}

void ThumbnailBatchStream::yield(Element element) {
    std::lock_guard guard(lock_);
    buffer_.push_back(std::move(element));
    changed_.notify_all();
}

void ThumbnailBatchStream::finish() {
    std::lock_guard guard(lock_);
    finished_ = true;
    changed_.notify_all();
}

}  // namespace quillmoor
