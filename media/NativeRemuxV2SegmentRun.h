#pragma once

// One bounded remux run for the indexed remux: a reader pipeline demuxes the Matroska source from
// a padded start before the segment, a transfer thread forwards exactly the access units
// presented in [start, stop) to a writer pipeline (our fragmented-MP4 HLS sink), re-based so the
// run's own timeline begins at 0, and either writes the audio too or keeps the raw audio access
// units in memory for packed audio. The run records where the reader landed and the times of the
// first forwarded video and audio units, so the caller can prove the output covers the segment.

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AppLogger.h"
#include "media/NativeRemuxHLSSession.h"
#include "media/NativeRemuxV2PackedDolby.h"
#include "tracks.pb.h"

namespace quillmoor {

struct NativeRemuxV2SeekLanding {
    double requestedStartSeconds = 0;
    double landingSeconds = 0;
    bool drained = false;
    double firstPushedVideoSeconds = 0;
    std::optional<double> firstPushedAudioSeconds;
};

class NativeRemuxV2SegmentRun {
  public:
    static constexpr const char* videoPlaylistName = "video.m3u8";
    static constexpr const char* audioPlaylistName = "audio.m3u8";
    // Harvested audio beyond this many bytes is dropped.
    static constexpr int64_t kHarvestByteLimit = 67'108'863;

    // Throws NativeRemuxHLSError when the tracks or the audio output cannot be remuxed.
    NativeRemuxV2SegmentRun(std::string runID, NativeRemuxSourceInput sourceInput,
                            pb::NativeSourceMediaCharacteristics source, pb::VideoTrackInfo videoTrack,
                            pb::AudioTrackInfo audioTrack, NativeRemuxHLSAudioOutput audioOutput,
                            NativeRemuxHLSSessionConfiguration configuration);
    ~NativeRemuxV2SegmentRun();
    NativeRemuxV2SegmentRun(const NativeRemuxV2SegmentRun&) = delete;
    NativeRemuxV2SegmentRun& operator=(const NativeRemuxV2SegmentRun&) = delete;

    // Creates the output directory, starts both pipelines and the transfer, and returns once the
    // writer has ended its playlists. Throws NativeRemuxHLSError (pipeline, seek, failure,
    // time-out after `bridgeStartupTimeout`) or CancellationError when `stop` is requested.
    void start(double startOffsetSeconds, double stopOffsetSeconds, std::stop_token stop = {});
    // Returns once the transfer signalled end of stream on video and audio; throws code 36 for a
    // failure, 37 after the time-out.
    void waitForBridgeAudioDrain(std::stop_token stop = {});

    const std::string& outputDirectory() const { return outputDirectory_; }
    double effectiveStartOffsetSeconds();
    double playlistStartOffsetSeconds() const { return 0; }
    std::optional<NativeRemuxV2SeekLanding> bridgeSeekLanding();
    std::vector<NativeRemuxV2PackedAudioSample> harvestedAudioSamples();
    bool isPlaylistComplete(const std::string& name);
    // Stops the pipelines and the transfer; with true also deletes the output directory.
    void cleanup(bool removeOutputDirectory);

    // The reader and writer launch descriptions (for logs and tests).
    std::string readerDescription() const;
    std::string writerDescription() const;

  private:
    struct Progress {
        std::optional<uint64_t> landingNs;
        std::optional<uint64_t> firstVideoNs;
        std::optional<uint64_t> firstAudioNs;
        bool videoEnded = false;
        bool audioEnded = false;
        bool writerEnded = false;
        std::optional<std::string> failure;
        std::vector<NativeRemuxV2PackedAudioSample> harvested;
        int64_t harvestedBytes = 0;
    };

    void transfer(std::stop_token stop, uint64_t startNs, uint64_t stopNs);
    bool moveVideo(uint64_t startNs, uint64_t stopNs);
    bool moveAudio(uint64_t startNs, uint64_t stopNs);
    void endStream(GstElement* appsrc, bool audio);
    void checkBuses();
    [[noreturn]] void fail(int code, const std::string& message);
    void waitUntil(const std::function<bool(const Progress&)>& done, double timeout, std::stop_token stop,
                   const char* what);

    const std::string runID_;
    const NativeRemuxSourceInput sourceInput_;
    const pb::NativeSourceMediaCharacteristics source_;
    const pb::VideoTrackInfo videoTrack_;
    const pb::AudioTrackInfo audioTrack_;
    const NativeRemuxHLSAudioOutput audioOutput_;
    const NativeRemuxHLSSessionConfiguration configuration_;
    const bool hasAudio_;
    // The source has no audio: the writer makes silent AAC for the segment itself.
    const bool silentAudio_;
    std::string outputDirectory_;
    AppLogger logger_;

    std::mutex mutex_;
    Progress progress_;
    double requestedStartSeconds_ = 0;
    // Set by start(): how long the silent audio lasts.
    double silentSeconds_ = 0;
    bool started_ = false;
    GstElement* reader_ = nullptr;
    GstElement* writer_ = nullptr;
    GstElement* videoSink_ = nullptr;
    GstElement* audioSink_ = nullptr;
    GstElement* videoSource_ = nullptr;
    GstElement* audioSource_ = nullptr;
    std::unique_ptr<ProviderPullSource> providerPullSource_;
    std::jthread transferThread_;
};

}  // namespace quillmoor
