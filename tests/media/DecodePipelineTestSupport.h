#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "media/DecodePipelineConsumer.h"
#include "streamdata.pb.h"

namespace quillmoor::testing {

// A consumer that counts what it receives; it can be made to hold every video push until released.
class RecordingConsumer : public DecodePipelineConsumer {
  public:
    void pushRawVideoBuffer(GstBuffer* buffer) override {
        std::unique_lock guard(lock_);
        if (GST_BUFFER_PTS_IS_VALID(buffer)) {
            const double pts = static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND;
            if (videoTimestamps_.empty() || pts < firstVideoPTS_) firstVideoPTS_ = pts;
            videoTimestamps_.push_back(pts);
        }
        ++videoBuffers_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return !holdVideo_; });
        gst_buffer_unref(buffer);
    }
    void pushRawAudioBuffer(GstBuffer* buffer) override {
        std::lock_guard guard(lock_);
        ++audioBuffers_;
        gst_buffer_unref(buffer);
        changed_.notify_all();
    }
    void receiveDecodeEOS() override {
        std::lock_guard guard(lock_);
        ++endOfStreams_;
        changed_.notify_all();
    }
    void endStream(const pb::StreamError& error) override {
        std::lock_guard guard(lock_);
        errors_.push_back(error.error_message());
        changed_.notify_all();
    }
    void pushSubtitleData(const pb::SubtitleData& cue) override {
        std::lock_guard guard(lock_);
        subtitles_.push_back(cue.text());
        changed_.notify_all();
    }

    void holdVideo(bool hold) {
        std::lock_guard guard(lock_);
        holdVideo_ = hold;
        changed_.notify_all();
    }
    // Waits (at most 60 s) until the condition over this consumer holds.
    template <typename Condition>
    bool waitFor(Condition condition) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return condition(*this); });
    }
    template <typename Read>
    auto read(Read reader) {
        std::lock_guard guard(lock_);
        return reader(*this);
    }

    int videoBuffers_ = 0;
    int audioBuffers_ = 0;
    int endOfStreams_ = 0;
    double firstVideoPTS_ = 0;
    std::vector<double> videoTimestamps_;
    std::vector<std::string> errors_;
    std::vector<std::string> subtitles_;

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool holdVideo_ = false;
};

}  // namespace quillmoor::testing
