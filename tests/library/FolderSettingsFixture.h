#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/UserDefaults.h"
#include "support/TestDirectories.h"

namespace quillmoor::test {

// A temporary folder with its own settings file and a bookmark stand-in of the test's choice, whose
// held resolutions are released when the test ends.
template <class Bookmarks>
class FolderSettingsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temporary_.path();
        defaults_ = std::make_unique<UserDefaults>(root_ / "settings.json");
    }
    void TearDown() override { bookmarks_->released = true; }

    // Creates `name` (and its parents) below the temporary folder and returns its path.
    std::string folder(const std::string& name) {
        std::filesystem::create_directories(root_ / name);
        return (root_ / name).string();
    }

    TemporaryFolder temporary_;
    std::filesystem::path root_;
    std::unique_ptr<UserDefaults> defaults_;
    std::shared_ptr<Bookmarks> bookmarks_ = std::make_shared<Bookmarks>();
};

}  // namespace quillmoor::test
