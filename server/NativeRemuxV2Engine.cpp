#include "server/NativeRemuxV2Engine.h"

#include "media/NativePlaybackSessionRegistry.h"
#include "media/NativeRemuxV2Session.h"

namespace quillmoor {

namespace {

// The index error as log lines name it.
std::string indexErrorText(const NativeRemuxV2IndexError& error) {
    if (error.kind() == NativeRemuxV2IndexError::Kind::missingCues) return "missingCues";
    return "invalidSource(\"" + std::string(error.what()) + "\")";
}

}  // namespace

NativeRemuxV2Starter makeNativeRemuxV2Starter(NativeRemuxV2IndexCache& cache) {
    return [&cache](const NativeRemuxV2StartInput& input) {
        NativeRemuxV2IndexPreparation preparation;
        try {
            preparation = cache.prepare(input.sourceInput, input.fingerprint, input.source,
                                        input.selection.videoTrackIndex);
        } catch (const NativeRemuxV2IndexError& error) {
            throw NativeRemuxV2IndexUnavailable(indexErrorText(error));
        }
        const auto session = NativeRemuxV2Session::make(input.sessionID, input.sourceInput, input.source,
                                                        input.selection, input.clientCapabilities,
                                                        std::move(preparation), input.initialOffsetSeconds);
        NativeRemuxV2StartedSession started;
        try {
            started.startOffsetSeconds = session->start();
        } catch (...) {
            session->stop();
            throw;
        }
        started.durationSeconds = session->preparation().index.durationSeconds;
        started.attach = [session](NativePlaybackSession& record) { record.remuxV2Session = session; };
        started.stop = [session] { session->stop(); };
        return started;
    };
}

}  // namespace quillmoor
