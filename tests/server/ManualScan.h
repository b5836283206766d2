#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "library/scanner/LibraryScanner.h"

namespace quillmoor::test {

// Runs a manual scan of the running server's scanner. The locations' bookmarks load in the
// background at start-up and a scan refuses to start until they have: it is tried again until it
// runs or `limit` has passed (nothing then). Any other refusal fails the test.
inline std::optional<LibraryScanOutcome> runManualScanOnceLocationsLoaded(
    LibraryScanner& scanner, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            return scanner.runScan(MaintenanceTrigger::manual);
        } catch (const LibraryScannerError& error) {
            EXPECT_EQ(error.kind(), LibraryScannerError::Kind::locationsStillLoading) << error.what();
            if (error.kind() != LibraryScannerError::Kind::locationsStillLoading) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return std::nullopt;
}

}  // namespace quillmoor::test
