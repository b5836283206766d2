#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <vector>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quillmoor::test {

// A fresh temporary folder, removed again with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmoor-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code error;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     error);
        std::filesystem::remove_all(path_, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points QUILLMOOR_DATA_DIR, QUILLMOOR_CONFIG_DIR and QUILLMOOR_CACHE_DIR at folders in a fresh
// temporary folder for its lifetime and restores the previous values afterwards.
class ScopedTestDirectories {
public:
    ScopedTestDirectories() {
        for (const char* name : kVariables) {
            const char* previous = std::getenv(name);
            previous_.push_back(previous ? std::optional<std::string>(previous) : std::nullopt);
        }
        ::setenv("QUILLMOOR_DATA_DIR", (root_.path() / "data").c_str(), 1);
        ::setenv("QUILLMOOR_CONFIG_DIR", (root_.path() / "config").c_str(), 1);
        ::setenv("QUILLMOOR_CACHE_DIR", (root_.path() / "cache").c_str(), 1);
    }
    ~ScopedTestDirectories() {
        for (size_t i = 0; i < std::size(kVariables); ++i) {
            if (previous_[i])
                ::setenv(kVariables[i], previous_[i]->c_str(), 1);
            else
                ::unsetenv(kVariables[i]);
        }
    }

    std::filesystem::path root() const { return root_.path(); }
    std::filesystem::path data() const { return root_.path() / "data"; }
    std::filesystem::path config() const { return root_.path() / "config"; }
    std::filesystem::path cache() const { return root_.path() / "cache"; }

private:
    static constexpr const char* kVariables[] = {"QUILLMOOR_DATA_DIR", "QUILLMOOR_CONFIG_DIR", "QUILLMOOR_CACHE_DIR"};
    TemporaryFolder root_;
    std::vector<std::optional<std::string>> previous_;
};

}  // namespace quillmoor::test
