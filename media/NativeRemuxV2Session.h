#pragma once

// An indexed remux playback: a Matroska or WebM source served to a native client as fMP4 HLS,
// one segment per cue segment of its index, each generated on demand by a short bounded remux
// run. The session warms up the first segments, keeps generating ahead of the segment the
// client plays, caches up to 24 bundles, runs at most three generations at once, checks that
// every segment matches the first one's decoder configuration, and remembers segments that
// failed for good. Every public method is safe from any thread and blocks while it waits.

#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "codecs.pb.h"
#include "foundation/AppLogger.h"
#include "media/NativeRemuxV2BundleGeneration.h"
#include "media/NativeRemuxV2IndexCache.h"
#include "native.pb.h"

namespace quillmoor {

// At most `permits` holders at once; a waiter gives up with CancellationError when its stop
// token is triggered.
class NativeRemuxV2GenerationGate {
  public:
    explicit NativeRemuxV2GenerationGate(int permits) : available_(permits) {}
    void acquire(std::stop_token stop);
    void release();

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int available_;
};

class NativeRemuxV2Session : public std::enable_shared_from_this<NativeRemuxV2Session> {
  public:
    static constexpr int kGenerationPermits = 3;
    static constexpr int kWarmupCount = 8;
    static constexpr int kLookahead = 16;
    static constexpr int kBehindKept = 6;
    static constexpr std::size_t kCachedBundles = 24;

    using Bundle = std::shared_ptr<const NativeRemuxV2FragmentBundle>;
    using Generator = std::function<NativeRemuxV2FragmentBundle(
        const NativeRemuxV2GenerationInputs&, const NativeRemuxV2Segment&, double, bool, std::stop_token)>;

    // Resolves the tracks and the audio output; throws NativeRemuxV2SessionError
    // (selectedTracksUnavailable). `generator` replaces the bounded remux run (for tests).
    static std::shared_ptr<NativeRemuxV2Session> make(std::string sessionID,
                                                      NativeRemuxSourceInput sourceInput,
                                                      pb::NativeSourceMediaCharacteristics source,
                                                      NativePlaybackTrackSelection selection,
                                                      pb::ClientCapabilities clientCapabilities,
                                                      NativeRemuxV2IndexPreparation preparation,
                                                      double initialOffsetSeconds, Generator generator = {});
    ~NativeRemuxV2Session();
    NativeRemuxV2Session(const NativeRemuxV2Session&) = delete;
    NativeRemuxV2Session& operator=(const NativeRemuxV2Session&) = delete;

    // Generates the segment at the start offset (its failure is thrown), warms up the next ones
    // and starts the lookahead; returns the start offset the playlists announce. Throws
    // CancellationError when stopped.
    double start();
    // The bytes of a playlist, initialisation segment or fragment. Throws CancellationError after
    // stop(), NativePlaybackSessionError (unsupportedResource) for names not served, and the
    // generation or consistency error of the requested segment.
    std::string resourceData(const std::string& name);
    // Ends the session and deletes its temporary directory; later calls do nothing.
    void stop();

    std::string masterPlaylist();
    std::string mediaPlaylist(bool audio);
    double clampedStartOffsetSeconds() const;

    // Observed state.
    NativeRemuxHLSAudioOutput audioOutput();
    NativeRemuxV2AudioPackaging audioPackaging();
    int demandOrdinal();
    std::vector<int> cachedOrdinals();
    const std::string& sessionID() const { return sessionID_; }
    const NativeRemuxV2IndexPreparation& preparation() const { return preparation_; }
    std::filesystem::path temporaryDirectory() const;

  private:
    struct InFlight {
        std::shared_future<Bundle> result;    // the generator's outcome
        std::shared_future<Bundle> accepted;  // after the starter's consistency checks
        std::jthread thread;
    };

    NativeRemuxV2Session(std::string sessionID, NativeRemuxSourceInput sourceInput,
                         pb::NativeSourceMediaCharacteristics source, NativePlaybackTrackSelection selection,
                         pb::ClientCapabilities clientCapabilities, NativeRemuxV2IndexPreparation preparation,
                         double initialOffsetSeconds, Generator generator);

    Bundle bundle(int ordinal);
    void settlePackedAudioCodec(const NativeRemuxV2FragmentBundle& bundle);
    // Checks a new bundle against the session's settled configuration and stores it; throws the
    // consistency failure. Called with the lock held.
    void acceptLocked(const Bundle& bundle);
    void touchLocked(int ordinal);
    void evictLocked();
    void ensurePrefetchLoopLocked();
    // One pass of the lookahead: generates the nearest missing segment ahead of the demand, or
    // pauses. False once the loop should end.
    bool prefetchStep(std::stop_token stop);
    int segmentCount() const { return static_cast<int>(preparation_.index.segments.size()); }
    int clampedOrdinal(int ordinal) const;

    const std::string sessionID_;
    const NativeRemuxSourceInput sourceInput_;
    const pb::NativeSourceMediaCharacteristics source_;
    const NativePlaybackTrackSelection selection_;
    const pb::ClientCapabilities clientCapabilities_;
    const NativeRemuxV2IndexPreparation preparation_;
    pb::VideoTrackInfo videoTrack_;
    pb::AudioTrackInfo audioTrack_;
    const double initialOffsetSeconds_;
    const Generator generator_;
    AppLogger logger_;
    std::shared_ptr<NativeRemuxV2GenerationGate> generationGate_;

    std::mutex mutex_;
    NativeRemuxHLSAudioOutput audioOutput_;
    NativeRemuxV2AudioPackaging audioPackaging_;
    std::map<int, Bundle> bundles_;
    std::vector<int> bundleLRU_;
    std::map<int, std::shared_ptr<InFlight>> inFlight_;
    int demandOrdinal_ = 0;
    std::jthread prefetchThread_;
    bool prefetchRunning_ = false;
    std::condition_variable_any prefetchWake_;
    std::optional<NativeRemuxV2PackedDolbyCodec> settledPackedCodec_;
    std::optional<std::string> stableVideoInit_;
    std::optional<std::string> stableAudioInit_;
    std::optional<int> packedAudioChannelCount_;
    std::map<int, std::exception_ptr> permanentlyFailedOrdinals_;
    bool stopped_ = false;
};

}  // namespace quillmoor
