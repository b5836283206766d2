#include "media/NativeRemuxV2BundleGeneration.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "foundation/DecimalText.h"
#include "foundation/MediaResourceResponder.h"
#include "foundation/Text.h"
#include "foundation/UUID.h"
#include "media/MediaGLib.h"
#include "media/NativePlaybackSessionRegistry.h"
#include "media/NativeRemuxMP4InitDiagnostics.h"
#include "media/NativeRemuxPlaylists.h"
#include "media/NativeRemuxV2MP4Timeline.h"

namespace quillmoor {

namespace {

std::optional<std::vector<uint8_t>> signatureOf(std::string_view init) {
    return NativeRemuxMP4InitDiagnostics::initSegmentSignature(
        std::span(reinterpret_cast<const uint8_t*>(init.data()), init.size()));
}

}  // namespace

NativeRemuxV2AudioPackaging audioPackaging(const NativeRemuxHLSAudioOutput& output) {
    if (output.isPassthrough()) {
        const auto codec = NativeRemuxHLSSupport::normalizedAudioCodecName(output.codec);
        if (codec == "ac3") return NativeRemuxV2AudioPackaging::packed(NativeRemuxV2PackedDolbyCodec::ac3);
        if (codec == "eac3") return NativeRemuxV2AudioPackaging::packed(NativeRemuxV2PackedDolbyCodec::eac3);
    }
    return NativeRemuxV2AudioPackaging::fragmented();
}

// MARK: - Errors

NativeRemuxV2SessionError NativeRemuxV2SessionError::seekLandedOutsideTolerance(double effectiveStart,
                                                                                double indexedStart) {
    return {Kind::seekLandedOutsideTolerance,
            "Remux HLS v2 seek landed at " + formatOffset(effectiveStart) + "s instead of indexed cue " +
                formatOffset(indexedStart) + "s.",
            formatOffset(effectiveStart) + "|" + formatOffset(indexedStart)};
}

NativeRemuxV2SessionError NativeRemuxV2SessionError::videoDecoderConfigurationChanged(std::string detail) {
    return {Kind::videoDecoderConfigurationChanged,
            "Remux HLS v2 video decoder configuration changed between indexed fragments (" + detail + ").",
            detail};
}

NativeRemuxV2SessionError NativeRemuxV2SessionError::fragmentCoverageMismatch(
    int ordinal, std::string rendition, double indexedStart, double indexedEnd, double deliveredStart,
    double deliveredEnd, std::string reason) {
    const std::string text = "Remux HLS v2 " + rendition + " coverage mismatch at segment " +
                             std::to_string(ordinal) + ": indexed=[" + formatOffset(indexedStart) + "s, " +
                             formatOffset(indexedEnd) + "s) delivered=[" + formatOffset(deliveredStart) +
                             "s, " + formatOffset(deliveredEnd) + "s): " + reason + ".";
    return {Kind::fragmentCoverageMismatch, text, text};
}

NativeRemuxV2SessionError NativeRemuxV2SessionError::packedAudioCodecChanged(int ordinal, std::string settled,
                                                                             std::string detected) {
    return {Kind::packedAudioCodecChanged,
            "Remux HLS v2 packed audio codec changed at segment " + std::to_string(ordinal) +
                ": settled=" + settled + " detected=" + detected + ".",
            std::to_string(ordinal) + "|" + settled + "|" + detected};
}

NativeRemuxV2SessionError NativeRemuxV2SessionError::simple(Kind kind) {
    switch (kind) {
        case Kind::selectedTracksUnavailable:
            return {kind, "Selected Remux HLS v2 tracks are unavailable.", {}};
        case Kind::missingStartupResources:
            return {kind, "Remux HLS v2 did not produce CMAF startup resources.", {}};
        case Kind::missingVideoInit:
            return {kind, "Remux HLS v2 video init is missing.", {}};
        case Kind::audioDecoderConfigurationChanged:
            return {kind, "Remux HLS v2 audio decoder configuration changed between indexed fragments.", {}};
        default:
            throw std::logic_error("This remux v2 error carries a payload");
    }
}

namespace NativeRemuxV2BundleGeneration {

std::string runDirectory(const std::string& sessionID, const std::string& runID) {
    return (std::filesystem::temp_directory_path() / "quillmoor-native-remux-v2" / sessionID / runID / "")
        .string();
}

NativeRemuxHLSSessionConfiguration runConfiguration(const std::string& outputDirectory,
                                                    double durationSeconds, bool emitsAudioRendition) {
    const int target = std::max(1, static_cast<int>(std::trunc(durationSeconds)) + 2);
    const double timeout = std::max(15.0, 4.0 * target);
    NativeRemuxHLSSessionConfiguration configuration;
    configuration.outputDirectory = outputDirectory;
    configuration.emitsAudioRendition = emitsAudioRendition;
    configuration.targetDurationSeconds = target;
    configuration.directStartupDurationSeconds = 0;
    configuration.directStartupSegmentCount = 1;
    configuration.bridgeStartupDurationSeconds = 0;
    configuration.bridgeStartupSegmentCount = 1;
    configuration.directStartupTimeout = timeout;
    configuration.bridgeStartupTimeout = timeout;
    configuration.bridgeTargetLeadSeconds = std::max(6.0, target + 4.0);
    return configuration;
}

std::optional<PlaylistEntry> firstFragmentEntry(std::string_view playlist) {
    std::optional<std::string> mapName;
    std::optional<double> pendingDuration;
    for (auto line : remuxplaylist::splitLines(playlist)) {
        const auto first = line.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
        if (line.starts_with("#EXT-X-MAP:")) {
            const auto open = line.find("URI=\"");
            if (open == std::string::npos) continue;
            const auto close = line.find('"', open + 5);
            if (close == std::string::npos) continue;
            mapName = std::filesystem::path(line.substr(open + 5, close - open - 5)).filename().string();
        } else if (line.starts_with("#EXTINF:")) {
            pendingDuration = remuxplaylist::extinfDurationSeconds(line);
        } else if (!line.starts_with("#") && line.ends_with(".m4s") && pendingDuration) {
            return PlaylistEntry{mapName, std::filesystem::path(line).filename().string(), *pendingDuration};
        }
    }
    return std::nullopt;
}

Shortfall checkFragmentCoverage(const std::string& rendition, int ordinal, double indexedStart,
                                double indexedEnd, double deliveredStart, double deliveredEnd,
                                const NativeRemuxV2SeekLanding& landing, double firstCueStartSeconds,
                                bool isLastSegment, const AppLogger& logger) {
    const double S = indexedStart, E = indexedEnd, s = deliveredStart, e = deliveredEnd;
    const double tolerance = 0.05 * (E - S) >= 0.1 ? 0.05 * (E - S) : 0.1;
    auto mismatch = [&](const std::string& reason) {
        return NativeRemuxV2SessionError::fragmentCoverageMismatch(ordinal, rendition, S, E, s, e, reason);
    };
    const bool video = rendition == "video";
    if (!(e >= s)) throw mismatch("delivered interval is inverted");
    if (s < S - tolerance)
        throw mismatch("media leaks before the cue start (ownership by presentation time failed)");
    if (e > E + tolerance) throw mismatch("media overshoots the cue stop (bounded stop failed)");
    Shortfall result;
    if (s - S > tolerance) {
        if (video) throw mismatch("video starts after the cue keyframe");
        if (landing.landingSeconds > std::max(landing.requestedStartSeconds, firstCueStartSeconds) + 0.001) {
            throw mismatch("audio starts late and the reader landed at " +
                           formatOffset(landing.landingSeconds) + "s, after its padded start " +
                           formatOffset(landing.requestedStartSeconds) +
                           "s — the source may hold audio the job did not read");
        }
        result.head = s - S;
    }
    if (E - e <= tolerance) return result;
    if (!landing.drained) throw mismatch(rendition + " ends early and the reader did not drain");
    if (!video) {
        result.tail = E - e;
        return result;
    }
    if (isLastSegment) {
        logger.notice("Remux HLS v2 segment " + std::to_string(ordinal) + " video ends " +
                      formatThreeDecimals(E - e) +
                      "s before the declared end; the source's video track ends there");
        result.videoEndsAtSourceEnd = true;
        return result;
    }
    throw mismatch("video ends before the next cue keyframe");
}

void logAcceptedAudioShortfall(const Shortfall& shortfall, int ordinal,
                               std::optional<std::pair<double, double>> deliveredExtent,
                               const AppLogger& logger) {
    if (shortfall.head == 0 && shortfall.tail == 0) return;
    std::string detail;
    if (deliveredExtent) {
        detail = " (reader delivered audio for [" + formatThreeDecimals(deliveredExtent->first) + "s, " +
                 formatThreeDecimals(deliveredExtent->second) + "s))";
    }
    logger.notice("Remux HLS v2 segment " + std::to_string(ordinal) +
                  " audio covers less than its cue interval: " + formatThreeDecimals(shortfall.head) +
                  "s missing at the head, " + formatThreeDecimals(shortfall.tail) +
                  "s at the tail; the source's audio track starts late or ends early there" + detail);
}

std::string decoderConfigurationChangeDetail(std::string_view previousInit, std::string_view newInit) {
    const auto a = signatureOf(previousInit).value_or(std::vector<uint8_t>{});
    const auto b = signatureOf(newInit).value_or(std::vector<uint8_t>{});
    std::string differences;
    int listed = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()) && listed < 16; ++i) {
        if (a[i] == b[i]) continue;
        char item[48];
        std::snprintf(item, sizeof item, "%zu:%02x/%02x", i, a[i], b[i]);
        differences += (listed++ ? "," : "") + std::string(item);
    }
    return "signatureBytes=" + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
           " differences=" + differences;
}

bool sameDecoderConfiguration(std::string_view previousInit, std::string_view newInit) {
    return signatureOf(previousInit) == signatureOf(newInit);
}

bool isPermanentBundleFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NativeRemuxV2PackedDolbyError& packed) {
        using Kind = NativeRemuxV2PackedDolbyError::Kind;
        switch (packed.kind()) {
            case Kind::invalidSyncframe:
            case Kind::timestampDiscontinuity:
            case Kind::invalidRange:
            case Kind::missingTimestamp:
            case Kind::emptySegment:
                return true;
            default:
                return false;
        }
    } catch (...) {
        return false;
    }
}

namespace {

// Reads one file the run wrote; playlists are served as rewritten for their completeness.
std::string readRunFile(NativeRemuxV2SegmentRun& run, const std::string& name) {
    if (!isSafeHTTPFileName(name))
        throw NativePlaybackSessionError(NativePlaybackSessionError::Kind::unsupportedResource);
    const auto path = std::filesystem::path(run.outputDirectory()) / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("Could not read remux output", path,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (name.ends_with(".m3u8")) {
        bytes = remuxplaylist::rewriteMediaPlaylist(bytes, run.isPlaylistComplete(name),
                                                    run.playlistStartOffsetSeconds());
    }
    return bytes;
}

PlaylistEntry playlistEntry(NativeRemuxV2SegmentRun& run, const char* playlist) {
    const auto entry = firstFragmentEntry(readRunFile(run, playlist));
    if (!entry)
        throw NativeRemuxV2SessionError::simple(NativeRemuxV2SessionError::Kind::missingStartupResources);
    return *entry;
}

NativeRemuxV2FragmentBundle runSegment(NativeRemuxV2SegmentRun& run,
                                       const NativeRemuxV2GenerationInputs& inputs,
                                       const NativeRemuxV2AudioPackaging& packaging,
                                       const NativeRemuxV2Segment& segment, double firstCueStartSeconds,
                                       bool isLastSegment, std::stop_token stop, const AppLogger& logger) {
    using Error = NativeRemuxV2SessionError;
    const double S = segment.startSeconds;
    const double D = segment.durationSeconds;
    const double E = S + D;
    run.start(S, E, stop);
    const double effectiveStart = run.effectiveStartOffsetSeconds();
    if (!(std::fabs(effectiveStart - S) <= 0.5)) throw Error::seekLandedOutsideTolerance(effectiveStart, S);
    run.waitForBridgeAudioDrain(stop);
    const auto landing = run.bridgeSeekLanding();
    if (!landing) throw Error::simple(Error::Kind::missingStartupResources);

    const PlaylistEntry video = playlistEntry(run, NativeRemuxV2SegmentRun::videoPlaylistName);
    if (!video.mapName) throw Error::simple(Error::Kind::missingVideoInit);
    const double videoStart = landing->firstPushedVideoSeconds;
    const Shortfall videoCheck =
        checkFragmentCoverage("video", segment.ordinal, S, E, videoStart, videoStart + video.durationSeconds,
                              *landing, firstCueStartSeconds, isLastSegment, logger);
    NativeRemuxV2FragmentBundle bundle;
    bundle.ordinal = segment.ordinal;
    bundle.videoInit = readRunFile(run, *video.mapName);
    const std::string videoFragment = readRunFile(run, video.fragmentName);
    const bool keepsEnd = videoCheck.videoEndsAtSourceEnd;
    bundle.videoFragment = NativeRemuxV2MP4Timeline::retime(
        videoFragment, bundle.videoInit, segment.ordinal + 1, keepsEnd ? 0 : D, S, keepsEnd);

    if (!packaging.isPacked()) {
        const auto audioEntry =
            firstFragmentEntry(readRunFile(run, NativeRemuxV2SegmentRun::audioPlaylistName));
        if (!audioEntry || !audioEntry->mapName || !landing->firstPushedAudioSeconds) {
            throw Error::simple(Error::Kind::missingStartupResources);
        }
        const double s = *landing->firstPushedAudioSeconds;
        const Shortfall audioCheck =
            checkFragmentCoverage("audio", segment.ordinal, S, E, s, s + audioEntry->durationSeconds,
                                  *landing, firstCueStartSeconds, isLastSegment, logger);
        logAcceptedAudioShortfall(audioCheck, segment.ordinal, std::nullopt, logger);
        bundle.audioInit = readRunFile(run, *audioEntry->mapName);
        bundle.audioFragment = NativeRemuxV2MP4Timeline::retime(
            readRunFile(run, audioEntry->fragmentName), *bundle.audioInit, segment.ordinal + 1, 0, S, true);
        run.cleanup(true);
        return bundle;
    }

    run.waitForBridgeAudioDrain(stop);
    const auto samples = run.harvestedAudioSamples();
    run.cleanup(true);
    const auto [ownershipStart, ownershipStop] = NativeRemuxV2PackedDolby::nanosecondRange(S, E);
    NativeRemuxV2PackedDolbyAssembler assembler(ownershipStart, ownershipStop);
    for (const auto& sample : samples) assembler.append(sample);
    const NativeRemuxV2PackedDolbySegment packed = assembler.finish(packaging.codec);
    if (inputs.audioTrack.sample_rate() >= 1 && packed.sampleRate != inputs.audioTrack.sample_rate()) {
        throw NativeRemuxV2PackedDolbyError::invalidSyncframe(
            "parsed sample rate " + std::to_string(packed.sampleRate) +
            " does not match selected-track metadata " + std::to_string(inputs.audioTrack.sample_rate()));
    }
    if (inputs.audioTrack.channel_count() >= 1 && packed.channelCount &&
        *packed.channelCount != inputs.audioTrack.channel_count()) {
        throw NativeRemuxV2PackedDolbyError::invalidSyncframe(
            "parsed channel count " + std::to_string(*packed.channelCount) +
            " does not match selected-track metadata " + std::to_string(inputs.audioTrack.channel_count()));
    }
    const double s = double(packed.firstPTSNanoseconds) / 1e9;
    const double e = s + (packed.sampleRate > 0 ? double(packed.sampleCount) / packed.sampleRate : 0);
    const Shortfall audioCheck = checkFragmentCoverage("audio", segment.ordinal, S, E, s, e, *landing,
                                                       firstCueStartSeconds, isLastSegment, logger);
    std::optional<std::pair<double, double>> extent;
    if (assembler.deliveredStartPTS && assembler.deliveredEndPTS) {
        extent = {double(*assembler.deliveredStartPTS) / 1e9, double(*assembler.deliveredEndPTS) / 1e9};
    }
    logAcceptedAudioShortfall(audioCheck, segment.ordinal, extent, logger);
    bundle.audioChannelCount = packed.channelCount;
    bundle.packedAudioCodec = packed.codec;
    bundle.audioFragment = packed.data;
    return bundle;
}

}  // namespace

NativeRemuxV2FragmentBundle generateBundle(const NativeRemuxV2GenerationInputs& inputs,
                                           const NativeRemuxV2Segment& segment, double firstCueStartSeconds,
                                           bool isLastSegment, std::stop_token stop) {
    const AppLogger logger(std::string(AppLogger::kSubsystem), "NativeRemuxV2Session");
    const NativeRemuxV2AudioPackaging packaging = audioPackaging(inputs.audioOutput);
    const std::string runID = inputs.sessionID + "-v2-" + std::to_string(segment.ordinal) + "-" +
                              text::lowercase(randomUUIDString());
    const auto configuration = runConfiguration(runDirectory(inputs.sessionID, runID),
                                                segment.durationSeconds, !packaging.isPacked());

    const auto* video =
        NativeRemuxHLSSupport::selectedTrack(inputs.source.video_tracks(), inputs.selection.videoTrackIndex);
    if (!video || inputs.selection.videoTrackIndex < 0)
        throw NativeRemuxHLSError(1, "Selected video track unavailable");
    NativeRemuxV2SegmentRun run(runID, inputs.sourceInput, inputs.source, *video, inputs.audioTrack,
                                inputs.audioOutput, configuration);
    try {
        return runSegment(run, inputs, packaging, segment, firstCueStartSeconds, isLastSegment, stop, logger);
    } catch (...) {
        run.cleanup(true);
        throw;
    }
}

}  // namespace NativeRemuxV2BundleGeneration

pb::NativePlaybackPlanResponse withRemuxV2Ineligibility(
    pb::NativePlaybackPlanResponse plan,
    const std::optional<std::pair<pb::NativePlaybackReasonCode, std::string>>& ineligibility) {
    if (!ineligibility) return plan;
    auto dropV2 = [](google::protobuf::RepeatedPtrField<pb::NativePlaybackMechanismEntry>* entries) {
        google::protobuf::RepeatedPtrField<pb::NativePlaybackMechanismEntry> kept;
        for (auto& entry : *entries) {
            if (entry.mechanism() != pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2)
                *kept.Add() = std::move(entry);
        }
        entries->Swap(&kept);
    };
    dropV2(plan.mutable_eligible_mechanisms());
    dropV2(plan.mutable_ineligible_mechanisms());
    auto* entry = plan.add_ineligible_mechanisms();
    entry->set_mechanism(pb::NATIVE_PLAYBACK_MECHANISM_REMUX_HLS_V2);
    entry->set_reason_code(ineligibility->first);
    entry->set_detail_message(ineligibility->second);
    return plan;
}

}  // namespace quillmoor
