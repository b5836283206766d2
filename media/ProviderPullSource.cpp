#include "media/ProviderPullSource.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "media/GStreamerPipelineTeardown.h"

namespace quillmoor {

struct ProviderPullSource::Core {
    std::shared_ptr<ProviderFileReader> reader;
    ProviderReadAheadCache cache;
    int64_t fileSize;
    GstElement* appsrc;
    AppLogger logger;

    std::mutex lock;
    uint64_t offset = 0;
    bool closed = false;
    gulong needDataSignalID = 0;
    gulong seekDataSignalID = 0;

    Core(std::shared_ptr<ProviderFileReader> reader, int64_t fileSize, GstElement* appsrc, AppLogger logger,
         std::optional<ProviderSourceIdentity> identity)
        : reader(reader),
          cache(reader, fileSize, std::move(identity)),
          fileSize(fileSize),
          appsrc(GST_ELEMENT(gst_object_ref(appsrc))),
          logger(std::move(logger)) {}
    ~Core() { gst_object_unref(appsrc); }

    bool isClosed() {
        std::lock_guard guard(lock);
        return closed;
    }

    void failPull(const std::string& reason, const std::string& debug) {
        const std::string message = "Provider pull source failed: " + reason;
        logger.error(message + (debug.empty() ? "" : " (" + debug + ")"));
        GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, message.c_str());
        gst_element_post_message(appsrc, gst_message_new_error(GST_OBJECT(appsrc), error, debug.c_str()));
        g_error_free(error);
        gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
    }

    void handleNeedData(guint length) {
        uint64_t position = 0;
        {
            std::lock_guard guard(lock);
            if (closed) {
                logger.debug("Provider pull source ended the stream: source cancelled");
                gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
                return;
            }
            position = offset;
        }
        if (position >= static_cast<uint64_t>(fileSize)) {
            gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
            return;
        }
        const int64_t wanted = std::min<int64_t>(length > 0 ? length : cache.blockSize(),
                                                 fileSize - static_cast<int64_t>(position));
        std::vector<uint8_t> bytes;
        try {
            bytes = cache.read(static_cast<int64_t>(position), wanted);
        } catch (const ProviderReadAheadCacheClosedError&) {
            failPull("read-ahead cache closed mid-pull", "");
            return;
        } catch (const std::exception& error) {
            failPull("Provider read failed at offset " + std::to_string(position), error.what());
            return;
        }
        if (bytes.empty()) {
            failPull("Provider source is shorter than its recorded size", "");
            return;
        }
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
        if (!buffer || gst_buffer_fill(buffer, 0, bytes.data(), bytes.size()) != bytes.size()) {
            if (buffer) gst_buffer_unref(buffer);
            failPull("could not make a buffer", "");
            return;
        }
        GST_BUFFER_OFFSET(buffer) = position;
        {
            std::lock_guard guard(lock);
            // A seek that arrived during the read decides the next position, not this read.
            if (offset == position) offset = position + bytes.size();
            if (closed) {
                gst_buffer_unref(buffer);
                gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
                return;
            }
        }
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
    }

    static void onNeedData(GstAppSrc*, guint length, gpointer data) {
        static_cast<std::shared_ptr<Core>*>(data)->get()->handleNeedData(length);
    }

    static gboolean onSeekData(GstAppSrc*, guint64 position, gpointer data) {
        Core* core = data ? static_cast<std::shared_ptr<Core>*>(data)->get() : nullptr;
        if (!core) return FALSE;
        std::lock_guard guard(core->lock);
        if (core->closed) return FALSE;
        core->offset = position;
        return TRUE;
    }

    static void releaseConnectionReference(gpointer data, GClosure*) {
        delete static_cast<std::shared_ptr<Core>*>(data);
    }

    // Drops segment events on the source pad while it runs in pull mode.
    static GstPadProbeReturn guardPullModeSegment(GstPad* pad, GstPadProbeInfo* info, gpointer) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (event && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && GST_PAD_MODE(pad) == GST_PAD_MODE_PULL)
            return GST_PAD_PROBE_DROP;
        return GST_PAD_PROBE_OK;
    }
};

ProviderPullSource::ProviderPullSource(std::unique_ptr<ProviderFileReader> reader, int64_t fileSize,
                                       GstElement* appsrc, AppLogger logger,
                                       std::optional<ProviderSourceIdentity> identity) {
    if (fileSize < 1) {
        if (reader) reader->close();
        throw ProviderPullSourceError();
    }
    core_ = std::make_shared<Core>(std::shared_ptr<ProviderFileReader>(std::move(reader)), fileSize, appsrc,
                                   std::move(logger), std::move(identity));
}

ProviderPullSource::~ProviderPullSource() {
    detach();
}

void ProviderPullSource::attach() {
    auto* source = GST_APP_SRC(core_->appsrc);
    gst_app_src_set_size(source, core_->fileSize);
    gst_app_src_set_stream_type(source, GST_APP_STREAM_TYPE_RANDOM_ACCESS);
    const auto connect = [&](const char* signal, GCallback handler) {
        auto* reference = new std::shared_ptr<Core>(core_);
        const gulong id = g_signal_connect_data(core_->appsrc, signal, handler, reference,
                                                &Core::releaseConnectionReference, GConnectFlags(0));
        if (id == 0) delete reference;
        return id;
    };
    const gulong seekData = connect("seek-data", G_CALLBACK(&Core::onSeekData));
    const gulong needData = connect("need-data", G_CALLBACK(&Core::onNeedData));
    {
        std::lock_guard guard(core_->lock);
        core_->seekDataSignalID = seekData;
        core_->needDataSignalID = needData;
    }
    GstPad* pad = gst_element_get_static_pad(core_->appsrc, "src");
    if (!pad) {
        core_->logger.error(
            "Provider pull source could not find its appsrc src pad; segment guard not installed");
        return;
    }
    if (gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Core::guardPullModeSegment, nullptr,
                          nullptr) == 0) {
        core_->logger.error("Provider pull source failed to attach its pull-mode segment guard");
    }
    gst_object_unref(pad);
}

void ProviderPullSource::detach() {
    gulong needData = 0;
    gulong seekData = 0;
    {
        std::lock_guard guard(core_->lock);
        if (core_->closed) return;
        core_->closed = true;
        needData = std::exchange(core_->needDataSignalID, 0);
        seekData = std::exchange(core_->seekDataSignalID, 0);
    }
    if (needData) g_signal_handler_disconnect(core_->appsrc, needData);
    if (seekData) g_signal_handler_disconnect(core_->appsrc, seekData);
    core_->cache.close();
    runTeardownInBackground([reader = core_->reader] { reader->close(); });
}

}  // namespace quillmoor
