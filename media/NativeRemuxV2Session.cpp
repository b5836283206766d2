#include "media/NativeRemuxV2Session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "foundation/CancellationError.h"
#include "foundation/MediaResourceResponder.h"
#include "media/MediaGLib.h"
#include "media/NativePlaybackSessionRegistry.h"
#include "media/NativeRemuxV2MP4Timeline.h"
#include "media/NativeRemuxV2Playlists.h"

namespace quillmoor {

namespace {

using SessionError = NativeRemuxV2SessionError;

[[noreturn]] void unsupported() {
    throw NativePlaybackSessionError(NativePlaybackSessionError::Kind::unsupportedResource);
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "Unknown error";
    }
}

// Failures that a new attempt would repeat: they are remembered for the segment.
bool isRemembered(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NativeRemuxV2SessionError&) {
        return true;
    } catch (const NativeRemuxV2TimelineError&) {
        return true;
    } catch (...) {
        return NativeRemuxV2BundleGeneration::isPermanentBundleFailure(error);
    }
}

}  // namespace

void NativeRemuxV2GenerationGate::acquire(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return available_ > 0; })) throw CancellationError();
    --available_;
}

void NativeRemuxV2GenerationGate::release() {
    {
        std::lock_guard lock(mutex_);
        ++available_;
    }
    changed_.notify_one();
}

// MARK: - Construction

std::shared_ptr<NativeRemuxV2Session> NativeRemuxV2Session::make(
    std::string sessionID, NativeRemuxSourceInput sourceInput, pb::NativeSourceMediaCharacteristics source,
    NativePlaybackTrackSelection selection, pb::ClientCapabilities clientCapabilities,
    NativeRemuxV2IndexPreparation preparation, double initialOffsetSeconds, Generator generator) {
    const auto unavailable = [] {
        return SessionError::simple(SessionError::Kind::selectedTracksUnavailable);
    };
    if (selection.videoTrackIndex < 0) throw unavailable();
    const auto* video =
        NativeRemuxHLSSupport::selectedTrack(source.video_tracks(), selection.videoTrackIndex);
    if (!video) throw unavailable();
    // A source without audio is played with a silent track.
    pb::AudioTrackInfo audio = NativeRemuxHLSSupport::silentPlaceholderTrack();
    if (!source.audio_tracks().empty()) {
        if (selection.audioTrackIndex < 0) throw unavailable();
        const auto* selected =
            NativeRemuxHLSSupport::selectedTrack(source.audio_tracks(), selection.audioTrackIndex);
        if (!selected) throw unavailable();
        audio = *selected;
    }
    const auto output = NativeRemuxHLSSupport::nativeRemuxAudioOutput(audio, &clientCapabilities);
    if (!output) throw unavailable();

    const pb::VideoTrackInfo videoTrack = *video;
    std::shared_ptr<NativeRemuxV2Session> session(new NativeRemuxV2Session(
        std::move(sessionID), std::move(sourceInput), std::move(source), selection,
        std::move(clientCapabilities), std::move(preparation), initialOffsetSeconds,
        generator ? std::move(generator) : Generator(NativeRemuxV2BundleGeneration::generateBundle)));
    session->videoTrack_ = videoTrack;
    session->audioTrack_ = audio;
    session->audioOutput_ = *output;
    session->audioPackaging_ = quillmoor::audioPackaging(*output);
    return session;
}

NativeRemuxV2Session::NativeRemuxV2Session(std::string sessionID, NativeRemuxSourceInput sourceInput,
                                           pb::NativeSourceMediaCharacteristics source,
                                           NativePlaybackTrackSelection selection,
                                           pb::ClientCapabilities clientCapabilities,
                                           NativeRemuxV2IndexPreparation preparation,
                                           double initialOffsetSeconds, Generator generator)
    : sessionID_(std::move(sessionID)),
      sourceInput_(std::move(sourceInput)),
      source_(std::move(source)),
      selection_(selection),
      clientCapabilities_(std::move(clientCapabilities)),
      preparation_(std::move(preparation)),
      initialOffsetSeconds_(initialOffsetSeconds),
      generator_(std::move(generator)),
      logger_(std::string(AppLogger::kSubsystem), "NativeRemuxV2[" + sessionID_.substr(0, 8) + "]"),
      generationGate_(std::make_shared<NativeRemuxV2GenerationGate>(kGenerationPermits)) {}

NativeRemuxV2Session::~NativeRemuxV2Session() {
    stop();
}

std::filesystem::path NativeRemuxV2Session::temporaryDirectory() const {
    return std::filesystem::temp_directory_path() / "quillmoor-native-remux-v2" / sessionID_;
}

double NativeRemuxV2Session::clampedStartOffsetSeconds() const {
    return remuxv2playlist::clampedStartOffsetSeconds(initialOffsetSeconds_,
                                                      preparation_.index.durationSeconds);
}

int NativeRemuxV2Session::clampedOrdinal(int ordinal) const {
    return std::clamp(ordinal, 0, std::max(0, segmentCount() - 1));
}

NativeRemuxHLSAudioOutput NativeRemuxV2Session::audioOutput() {
    std::lock_guard lock(mutex_);
    return audioOutput_;
}

NativeRemuxV2AudioPackaging NativeRemuxV2Session::audioPackaging() {
    std::lock_guard lock(mutex_);
    return audioPackaging_;
}

int NativeRemuxV2Session::demandOrdinal() {
    std::lock_guard lock(mutex_);
    return demandOrdinal_;
}

std::vector<int> NativeRemuxV2Session::cachedOrdinals() {
    std::lock_guard lock(mutex_);
    std::vector<int> ordinals;
    for (const auto& [ordinal, bundle] : bundles_) ordinals.push_back(ordinal);
    return ordinals;
}

// MARK: - Start

double NativeRemuxV2Session::start() {
    int startOrdinal = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) throw CancellationError();
        // An index without segments has nothing to serve (the cache never hands one out).
        if (segmentCount() == 0) unsupported();
        startOrdinal = preparation_.index.segment(clampedStartOffsetSeconds()).ordinal;
        demandOrdinal_ = startOrdinal;
    }
    const auto began = std::chrono::steady_clock::now();
    std::vector<int> warmup;
    if (segmentCount() > 0) {
        const int first = clampedOrdinal(startOrdinal);
        for (int ordinal = first; ordinal <= std::min(first + kWarmupCount - 1, segmentCount() - 1);
             ++ordinal)
            warmup.push_back(ordinal);
    }

    const Bundle anchor = bundle(startOrdinal);
    {
        std::lock_guard lock(mutex_);
        settlePackedAudioCodec(*anchor);
    }

    // The rest of the warm-up runs in parallel (the gate still allows three at once); each
    // worker holds the session weakly.
    std::mutex failuresMutex;
    std::vector<std::pair<int, std::exception_ptr>> failures;
    {
        std::vector<std::jthread> workers;
        const std::weak_ptr<NativeRemuxV2Session> weak = weak_from_this();
        for (std::size_t i = 1; i < warmup.size(); ++i) {
            workers.emplace_back([weak, ordinal = warmup[i], &failuresMutex, &failures] {
                try {
                    const auto self = weak.lock();
                    if (!self) throw CancellationError();
                    (void)self->bundle(ordinal);
                } catch (...) {
                    std::lock_guard lock(failuresMutex);
                    failures.emplace_back(ordinal, std::current_exception());
                }
            });
        }
    }
    std::sort(failures.begin(), failures.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    {
        std::lock_guard lock(mutex_);
        if (stopped_) throw CancellationError();
    }
    for (const auto& [ordinal, error] : failures) {
        logger_.warning("Remux HLS v2 warm-up bundle deferred: segment=" + std::to_string(ordinal) + " " +
                        describe(error));
    }
    {
        std::lock_guard lock(mutex_);
        ensurePrefetchLoopLocked();
    }
    const double startSeconds =
        segmentCount() > 0 ? preparation_.index.segments[static_cast<std::size_t>(startOrdinal)].startSeconds
                           : 0;
    logger_.info(
        "Remux HLS v2 ready: segment=" + std::to_string(startOrdinal) +
        " start=" + formatThreeDecimals(startSeconds) + "s initialBundles=" + std::to_string(warmup.size()) +
        " warmupDeferred=" + std::to_string(failures.size()) + " lookahead=" + std::to_string(kLookahead) +
        " indexCached=" + (preparation_.wasCached ? "true" : "false") +
        " indexElapsed=" + formatThreeDecimals(preparation_.preparationDuration) + "s totalElapsed=" +
        formatThreeDecimals(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()) +
        "s");
    return clampedStartOffsetSeconds();
}

void NativeRemuxV2Session::settlePackedAudioCodec(const NativeRemuxV2FragmentBundle& bundle) {
    if (!bundle.packedAudioCodec) return;
    settledPackedCodec_ = bundle.packedAudioCodec;
    if (!audioPackaging_.isPacked() || audioPackaging_.codec == *bundle.packedAudioCodec) return;
    logger_.notice("Remux HLS v2 packed audio codec settled from anchor bytes: planned=" +
                   std::string(rawValue(audioPackaging_.codec)) +
                   " actual=" + std::string(rawValue(*bundle.packedAudioCodec)));
    audioOutput_ = NativeRemuxHLSAudioOutput::passthrough(std::string(rawValue(*bundle.packedAudioCodec)));
    audioPackaging_ = NativeRemuxV2AudioPackaging::packed(*bundle.packedAudioCodec);
}

// MARK: - Bundles

NativeRemuxV2Session::Bundle NativeRemuxV2Session::bundle(int ordinal) {
    // Declared before the lock so that a finished generation thread is joined after unlocking.
    std::shared_ptr<InFlight> finished;
    std::unique_lock lock(mutex_);
    if (stopped_) throw CancellationError();
    if (ordinal < 0 || ordinal >= segmentCount()) unsupported();
    if (const auto found = bundles_.find(ordinal); found != bundles_.end()) {
        touchLocked(ordinal);
        return found->second;
    }
    if (const auto running = inFlight_.find(ordinal); running != inFlight_.end()) {
        // Joiners get the bundle only once the starter has checked it, so a bundle refused for
        // inconsistency is never served to a concurrent request.
        const auto accepted = running->second->accepted;
        lock.unlock();
        return accepted.get();
    }
    if (const auto failed = permanentlyFailedOrdinals_.find(ordinal);
        failed != permanentlyFailedOrdinals_.end())
        std::rethrow_exception(failed->second);

    const auto& segments = preparation_.index.segments;
    NativeRemuxV2GenerationInputs inputs{sessionID_,          sourceInput_, source_,    selection_,
                                         clientCapabilities_, audioOutput_, audioTrack_};
    const NativeRemuxV2Segment segment = segments[static_cast<std::size_t>(ordinal)];
    const double firstCueStart = segments.front().startSeconds;
    const bool isLast = ordinal == segmentCount() - 1;
    auto entry = std::make_shared<InFlight>();
    std::promise<Bundle> promise;
    std::promise<Bundle> acceptance;
    entry->result = promise.get_future().share();
    entry->accepted = acceptance.get_future().share();
    entry->thread =
        std::jthread([promise = std::move(promise), inputs = std::move(inputs), segment, firstCueStart,
                      isLast, gate = generationGate_, generator = generator_](std::stop_token stop) mutable {
            try {
                gate->acquire(stop);
            } catch (...) {
                promise.set_exception(std::current_exception());
                return;
            }
            try {
                auto made = std::make_shared<const NativeRemuxV2FragmentBundle>(
                    generator(inputs, segment, firstCueStart, isLast, stop));
                gate->release();
                promise.set_value(std::move(made));
            } catch (...) {
                gate->release();
                promise.set_exception(std::current_exception());
            }
        });
    inFlight_[ordinal] = entry;
    const auto result = entry->result;
    lock.unlock();

    Bundle made;
    std::exception_ptr failure;
    try {
        made = result.get();
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    if (const auto running = inFlight_.find(ordinal);
        running != inFlight_.end() && running->second == entry) {
        finished = running->second;
        inFlight_.erase(running);
    }
    if (!failure) {
        if (stopped_) {
            failure = std::make_exception_ptr(CancellationError());
        } else {
            try {
                acceptLocked(made);
                acceptance.set_value(made);
                return made;
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    if (!stopped_ && isRemembered(failure)) permanentlyFailedOrdinals_[ordinal] = failure;
    acceptance.set_exception(failure);
    lock.unlock();
    std::rethrow_exception(failure);
}

void NativeRemuxV2Session::acceptLocked(const Bundle& bundle) {
    const int ordinal = bundle->ordinal;
    if (settledPackedCodec_ && bundle->packedAudioCodec &&
        *settledPackedCodec_ != *bundle->packedAudioCodec) {
        throw SessionError::packedAudioCodecChanged(ordinal, std::string(rawValue(*settledPackedCodec_)),
                                                    std::string(rawValue(*bundle->packedAudioCodec)));
    }
    if (stableVideoInit_ &&
        !NativeRemuxV2BundleGeneration::sameDecoderConfiguration(*stableVideoInit_, bundle->videoInit)) {
        throw SessionError::videoDecoderConfigurationChanged(
            NativeRemuxV2BundleGeneration::decoderConfigurationChangeDetail(*stableVideoInit_,
                                                                            bundle->videoInit));
    }
    if (bundle->audioInit) {
        if (!stableAudioInit_) {
            stableAudioInit_ = bundle->audioInit;
        } else if (!NativeRemuxV2BundleGeneration::sameDecoderConfiguration(*stableAudioInit_,
                                                                            *bundle->audioInit)) {
            throw SessionError::simple(SessionError::Kind::audioDecoderConfigurationChanged);
        }
    }
    if (bundle->audioChannelCount) {
        if (!packedAudioChannelCount_) {
            packedAudioChannelCount_ = bundle->audioChannelCount;
        } else if (*packedAudioChannelCount_ != *bundle->audioChannelCount) {
            throw SessionError::simple(SessionError::Kind::audioDecoderConfigurationChanged);
        }
    }
    if (!stableVideoInit_) stableVideoInit_ = bundle->videoInit;
    bundles_[ordinal] = bundle;
    touchLocked(ordinal);
    evictLocked();
}

void NativeRemuxV2Session::touchLocked(int ordinal) {
    std::erase(bundleLRU_, ordinal);
    bundleLRU_.push_back(ordinal);
}

void NativeRemuxV2Session::evictLocked() {
    const int count = segmentCount();
    const int center = clampedOrdinal(demandOrdinal_);
    const int low = std::max(center - kBehindKept, 0);
    const int high = std::min(center + kLookahead, count - 1);
    while (bundleLRU_.size() > kCachedBundles) {
        auto victim = std::find_if(bundleLRU_.begin(), bundleLRU_.end(), [&](int ordinal) {
            return count == 0 || ordinal < low || ordinal > high;
        });
        if (victim == bundleLRU_.end()) victim = bundleLRU_.begin();
        bundles_.erase(*victim);
        bundleLRU_.erase(victim);
    }
}

// MARK: - Lookahead

void NativeRemuxV2Session::ensurePrefetchLoopLocked() {
    if (stopped_ || prefetchRunning_) return;
    // A previous loop has ended (it cleared the flag) and only needs joining.
    if (prefetchThread_.joinable()) prefetchThread_.join();
    prefetchRunning_ = true;
    // The loop holds the session only for one step at a time, so it never keeps it alive.
    prefetchThread_ = std::jthread([weak = weak_from_this()](std::stop_token stop) {
        while (true) {
            const auto self = weak.lock();
            if (!self || !self->prefetchStep(stop)) return;
        }
    });
}

bool NativeRemuxV2Session::prefetchStep(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    auto finish = [&] {
        prefetchRunning_ = false;
        return false;
    };
    if (stop.stop_requested() || stopped_) return finish();
    const int count = segmentCount();
    std::optional<int> next;
    if (count > 0) {
        const int center = clampedOrdinal(demandOrdinal_);
        for (int ordinal = center; ordinal <= std::min(center + kLookahead, count - 1); ++ordinal) {
            if (!bundles_.contains(ordinal) && !inFlight_.contains(ordinal) &&
                !permanentlyFailedOrdinals_.contains(ordinal)) {
                next = ordinal;
                break;
            }
        }
    }
    auto pause = std::chrono::milliseconds(250);
    if (next) {
        lock.unlock();
        std::exception_ptr failure;
        try {
            (void)bundle(*next);
        } catch (const CancellationError&) {
            lock.lock();
            return finish();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (!failure) return true;
        logger_.warning("Remux HLS v2 lookahead generation failed: segment=" + std::to_string(*next) + " " +
                        describe(failure));
        pause = std::chrono::milliseconds(500);
    }
    prefetchWake_.wait_for(lock, stop, pause, [] { return false; });
    if (stop.stop_requested()) return finish();
    return true;
}

// MARK: - Resources

std::string NativeRemuxV2Session::resourceData(const std::string& name) {
    std::unique_lock lock(mutex_);
    if (stopped_) throw CancellationError();
    if (!isSafeHTTPFileName(name)) unsupported();
    if (name == remuxv2playlist::kMasterPlaylistName || name == remuxv2playlist::kVideoPlaylistName ||
        name == remuxv2playlist::kAudioPlaylistName) {
        lock.unlock();
        if (name == remuxv2playlist::kMasterPlaylistName) return masterPlaylist();
        return mediaPlaylist(name == remuxv2playlist::kAudioPlaylistName);
    }
    if (name == remuxv2playlist::kVideoInitName) {
        if (!stableVideoInit_) unsupported();
        return *stableVideoInit_;
    }
    if (name == remuxv2playlist::kAudioInitName) {
        if (audioPackaging_.isPacked() || !stableAudioInit_) unsupported();
        return *stableAudioInit_;
    }
    const auto resource = remuxv2playlist::parseSegmentResourceName(name, audioPackaging_);
    if (!resource || resource->ordinal >= segmentCount()) unsupported();
    // Re-reading up to six segments back does not pull the lookahead backwards.
    if (!(demandOrdinal_ - kBehindKept <= resource->ordinal && resource->ordinal < demandOrdinal_))
        demandOrdinal_ = resource->ordinal;
    evictLocked();
    ensurePrefetchLoopLocked();
    lock.unlock();
    const Bundle found = bundle(resource->ordinal);
    return resource->audio ? found->audioFragment : found->videoFragment;
}

std::string NativeRemuxV2Session::masterPlaylist() {
    std::lock_guard lock(mutex_);
    return remuxv2playlist::masterPlaylist({&source_, &videoTrack_, &audioTrack_, audioOutput_,
                                            audioPackaging_, packedAudioChannelCount_,
                                            clampedStartOffsetSeconds()});
}

std::string NativeRemuxV2Session::mediaPlaylist(bool audio) {
    std::lock_guard lock(mutex_);
    return remuxv2playlist::mediaPlaylist(preparation_.index, audio, audioPackaging_,
                                          clampedStartOffsetSeconds());
}

// MARK: - Stop

void NativeRemuxV2Session::stop() {
    std::map<int, std::shared_ptr<InFlight>> generations;
    std::jthread prefetch;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        prefetch = std::move(prefetchThread_);
        prefetch.request_stop();
        generations.swap(inFlight_);
        for (auto& [ordinal, generation] : generations) generation->thread.request_stop();
        bundles_.clear();
        bundleLRU_.clear();
        permanentlyFailedOrdinals_.clear();
        stableVideoInit_.reset();
        stableAudioInit_.reset();
        packedAudioChannelCount_.reset();
    }
    prefetchWake_.notify_all();
    // The last reference may go on the lookahead thread itself, which cannot join itself.
    if (prefetch.joinable() && prefetch.get_id() == std::this_thread::get_id()) prefetch.detach();
    prefetch = {};
    for (auto& [ordinal, generation] : generations) {
        if (generation->thread.joinable()) generation->thread.join();
    }
    std::error_code ignored;
    std::filesystem::remove_all(temporaryDirectory(), ignored);
}

}  // namespace quillmoor
