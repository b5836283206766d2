// Frames of Blu-ray titles: a time along the title becomes a clip stream file and a time inside
// it, whose frame is generated like a video file's, one frame per generation turn.

#include <algorithm>
#include <cmath>

#include "foundation/DecimalText.h"
#include "media/BlurayDiscReader.h"
#include "media/BlurayFolders.h"
#include "media/ThumbnailGenerationSerializer.h"
#include "server/ServerMessageHandlers.h"
#include "server/StreamDelivery.h"
#include "server/VirtualPathMapper.h"

namespace quillmoor {

ServerMessageHandlers::BlurayTitleChoice ServerMessageHandlers::chooseBlurayTitle(
    const std::string& discPath, std::optional<uint32_t> titleIndex, bool firstWhenMissing) {
    BlurayTitleChoice choice;
    // The reader serves the choice only; it closes the disc when it goes.
    const std::unique_ptr<BlurayDiscReader> reader = BlurayDiscReader::open(discPath);
    if (!reader) {
        choice.failure = BlurayTitleChoice::Failure::cannotOpen;
        return choice;
    }
    const std::vector<BlurayTitleInfo> titles = reader->titles(kMinimumBlurayTitleSeconds);
    if (titles.empty()) {
        choice.failure = BlurayTitleChoice::Failure::noTitles;
        return choice;
    }
    // The main title is known once the titles were listed.
    choice.wanted = titleIndex.value_or(reader->mainTitleIndex());
    const auto found = std::find_if(titles.begin(), titles.end(), [&](const BlurayTitleInfo& title) {
        return title.index == choice.wanted;
    });
    if (found != titles.end()) {
        choice.title = *found;
    } else if (firstWhenMissing) {
        choice.title = titles.front();
    } else {
        choice.failure = BlurayTitleChoice::Failure::titleNotFound;
    }
    return choice;
}

std::pair<std::string, double> ServerMessageHandlers::bdmvClipPosition(const std::string& discPath,
                                                                       const BlurayTitleInfo& title,
                                                                       double seconds) {
    if (title.clips.empty()) return {std::string(), seconds};
    const BlurayClipInfo* chosen = nullptr;
    double inside = 0;
    double clipStart = 0;
    for (const BlurayClipInfo& clip : title.clips) {
        const double length = clip.outTimeSeconds - clip.inTimeSeconds;
        if (clipStart + length > seconds) {
            chosen = &clip;
            inside = seconds - clipStart;
            break;
        }
        clipStart += length;
    }
    if (!chosen) {
        // At or beyond the end of the title: one second before the end of its last clip.
        chosen = &title.clips.back();
        inside = std::max(chosen->outTimeSeconds - chosen->inTimeSeconds - 1, 0.0);
    }
    std::string path = discPath;
    if (!path.ends_with('/')) path += '/';
    return {path + "BDMV/STREAM/" + chosen->clipID + ".m2ts", inside};
}

MessageEnvelope ServerMessageHandlers::handleBDMVThumbnailRequest(const pb::ThumbnailRequest& request,
                                                                  const MessageEnvelope& envelope) {
    const std::string& path = request.path();
    const auto refuse = [&](const std::string& message) {
        return makeResponseEnvelope(envelope, thumbnailFailure(path, message));
    };
    const std::optional<BDMVPathInfo> bdmvInfo = BDMVPathInfo::parse(path);
    if (!bdmvInfo) return refuse("Invalid BDMV path");
    const std::optional<std::string> discPath =
        pathMapper_ ? pathMapper_->virtualToAbsolute(bdmvInfo->cleanPath) : std::nullopt;
    if (!discPath) return refuse(kInvalidThumbnailPath);
    const BlurayTitleChoice choice = chooseBlurayTitle(*discPath, bdmvInfo->titleIndex, true);
    if (choice.failure == BlurayTitleChoice::Failure::cannotOpen) return refuse("Failed to open BDMV disc");
    if (choice.failure == BlurayTitleChoice::Failure::noTitles) return refuse("No titles found on disc");
    const BlurayTitleInfo& title = choice.title;
    // A tenth into the title unless the request names a positive time (NaN included).
    const double offset = request.offset_seconds();
    const double seconds = offset > 0 ? offset : title.durationSeconds * 0.1;
    const auto [clipPath, clipSeconds] = bdmvClipPosition(*discPath, title, seconds);

    const std::string cacheKey = thumbnailCacheDigest(
        thumbnailCacheKeyText("bdmv|" + path + "|title" + std::to_string(choice.wanted), seconds,
                              request.max_width(), request.max_height(), request.quality()));
    if (std::optional<std::string> cached =
            readCachedThumbnail(cacheKey, "Failed to read cached BDMV thumbnail: ")) {
        logger_.debug("Returning cached BDMV thumbnail for: " + path);
        pb::ThumbnailResponse response = thumbnailImage(request, std::move(*cached));
        response.set_offset_seconds(offset);
        return makeResponseEnvelope(envelope, std::move(response));
    }
    try {
        std::string jpeg;
        {
            ThumbnailGenerationTurn turn(thumbnailSerializer_);
            jpeg = generateThumbnail(clipPath, clipSeconds, request.max_width(), request.max_height(),
                                     request.quality());
        }
        // Unlike a file frame, a frame that cannot be stored fails the request.
        saveThumbnailToCache(jpeg, cacheKey);
        pb::ThumbnailResponse response = thumbnailImage(request, std::move(jpeg));
        response.set_offset_seconds(offset);
        return makeResponseEnvelope(envelope, std::move(response));
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to generate BDMV thumbnail: ") + error.what());
        return refuse(std::string("Failed to generate BDMV thumbnail: ") + error.what());
    }
}

void ServerMessageHandlers::generateBDMVBatchThumbnails(
    const pb::BatchThumbnailRequest& request, const MessageEnvelope& envelope, const std::string& clientID,
    const std::string& discPath, std::optional<uint32_t> titleIndex, const std::vector<double>& uncached,
    int cachedCount) {
    const BlurayTitleChoice choice = chooseBlurayTitle(discPath, titleIndex, true);
    if (choice.failure) {
        pb::BatchThumbnailResponse failure;
        failure.set_path(request.path());
        failure.set_error_message(choice.failure == BlurayTitleChoice::Failure::cannotOpen
                                      ? "Failed to open BDMV disc"
                                      : "No titles found on BDMV disc");
        sendBatchThumbnailAnswer(envelope, clientID, std::move(failure), true);
        return;
    }
    const BlurayTitleInfo& title = choice.title;
    const int offsetCount = request.offset_seconds_size();
    int sentCount = cachedCount;
    for (const double offset : uncached) {
        const auto [clipPath, clipSeconds] = bdmvClipPosition(discPath, title, std::max(offset, 0.0));
        pb::BatchThumbnailResponse answer;
        answer.set_path(request.path());
        answer.set_offset_seconds(offset);
        answer.set_width(request.max_width());
        answer.set_height(request.max_height());
        try {
            std::string jpeg;
            {
                // One turn per frame: other thumbnail work can go between two frames of a disc.
                ThumbnailGenerationTurn turn(thumbnailSerializer_);
                jpeg = generateThumbnail(clipPath, clipSeconds, request.max_width(), request.max_height(),
                                         request.quality());
            }
            try {
                saveThumbnailToCache(jpeg, batchThumbnailCacheKey(request, offset));
            } catch (const std::exception&) {
                // Still answered; the next request generates it again.
            }
            answer.set_image_data(std::move(jpeg));
        } catch (const std::exception& error) {
            answer.set_error_message("Thumbnail generation failed at " + formattedNumber("%.2f", offset) +
                                     "s: " + error.what());
        }
        sendBatchThumbnailAnswer(envelope, clientID, std::move(answer), sentCount + 1 == offsetCount);
        ++sentCount;
    }
}

}  // namespace quillmoor
