#include "media/ProviderPullSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillmoor {

ProviderPullSource::ProviderPullSource(std::unique_ptr<ProviderFileReader> reader, int64_t fileSize,
                                       GstElement* appsrc, AppLogger logger)
    : reader_(std::move(reader)), fileSize_(fileSize), appsrc_(appsrc), logger_(std::move(logger)) {
    if (fileSize_ < 1) {
        if (reader_) reader_->close();
        throw ProviderPullSourceError();
    }
    gst_object_ref(appsrc_);
    blockSize_ = std::clamp<int64_t>(reader_->preferredReadSize(), 1, kMaxBlockSize);
}

ProviderPullSource::~ProviderPullSource() {
    detach();
    gst_object_unref(appsrc_);
}

void ProviderPullSource::attach() {
    auto* source = GST_APP_SRC(appsrc_);
    gst_app_src_set_size(source, fileSize_);
    gst_app_src_set_stream_type(source, GST_APP_STREAM_TYPE_RANDOM_ACCESS);
    std::lock_guard guard(lock_);
    seekDataSignalID_ =
        g_signal_connect(appsrc_, "seek-data", G_CALLBACK(&ProviderPullSource::onSeekData), this);
    needDataSignalID_ =
        g_signal_connect(appsrc_, "need-data", G_CALLBACK(&ProviderPullSource::onNeedData), this);
}

void ProviderPullSource::detach() {
    gulong needData = 0;
    gulong seekData = 0;
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        closed_ = true;
        needData = std::exchange(needDataSignalID_, 0);
        seekData = std::exchange(seekDataSignalID_, 0);
    }
    if (needData) g_signal_handler_disconnect(appsrc_, needData);
    if (seekData) g_signal_handler_disconnect(appsrc_, seekData);
    // A streaming thread may still be inside a read; the lock waits for it to finish.
    std::lock_guard guard(lock_);
    cachedBlock_.clear();
    if (reader_) reader_->close();
}

gboolean ProviderPullSource::onSeekData(GstAppSrc*, guint64 offset, gpointer self) {
    auto* source = static_cast<ProviderPullSource*>(self);
    std::lock_guard guard(source->lock_);
    if (source->closed_ || offset > static_cast<guint64>(source->fileSize_)) return FALSE;
    source->offset_ = static_cast<int64_t>(offset);
    return TRUE;
}

void ProviderPullSource::onNeedData(GstAppSrc*, guint length, gpointer self) {
    static_cast<ProviderPullSource*>(self)->needData(length);
}

void ProviderPullSource::needData(guint length) {
    GstBuffer* buffer = nullptr;
    bool endOfStream = false;
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        if (offset_ >= fileSize_) {
            endOfStream = true;
        } else {
            // A pulling demuxer takes a buffer shorter than it asked for as the end of the file,
            // so a request that crosses a block boundary is filled from as many blocks as it needs.
            const int64_t wanted =
                std::min(length > 0 ? static_cast<int64_t>(length) : blockSize_, fileSize_ - offset_);
            std::vector<uint8_t> bytes;
            bytes.reserve(static_cast<size_t>(wanted));
            int64_t position = offset_;
            while (static_cast<int64_t>(bytes.size()) < wanted) {
                const int64_t blockStart = position - position % blockSize_;
                if (blockStart != cachedBlockStart_) {
                    try {
                        cachedBlock_ =
                            reader_->read(blockStart, std::min(blockSize_, fileSize_ - blockStart));
                        cachedBlockStart_ = blockStart;
                    } catch (const std::exception& error) {
                        logger_.error(std::string("Provider read failed: ") + error.what());
                        cachedBlock_.clear();
                        cachedBlockStart_ = -1;
                        break;
                    }
                }
                const int64_t inBlock = position - blockStart;
                const int64_t available = static_cast<int64_t>(cachedBlock_.size()) - inBlock;
                if (available <= 0) break;
                const int64_t count = std::min(available, wanted - static_cast<int64_t>(bytes.size()));
                bytes.insert(bytes.end(), cachedBlock_.begin() + inBlock,
                             cachedBlock_.begin() + inBlock + count);
                position += count;
            }
            if (bytes.empty()) {
                endOfStream = true;
            } else {
                buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
                gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
                GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(offset_);
                offset_ = position;
            }
        }
    }
    auto* source = GST_APP_SRC(appsrc_);
    if (buffer) {
        gst_app_src_push_buffer(source, buffer);
    } else if (endOfStream) {
        gst_app_src_end_of_stream(source);
    }
}

}  // namespace quillmoor
