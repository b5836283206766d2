#pragma once

// Headless Chromium for browser playback tests: started on one page with autoplay allowed and
// the test server's own certificate accepted, ended (with its whole process group) when the
// object goes. absent() tells whether the browser is installed.

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmoor::test {

class HeadlessChromium {
  public:
    static std::optional<std::string> executable() {
        for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
            if (::access(candidate, X_OK) == 0) return std::string(candidate);
        }
        return std::nullopt;
    }

    // Opens `url`; false when the browser could not be started.
    bool open(const std::string& url, const std::filesystem::path& profileFolder) {
        const std::optional<std::string> program = executable();
        if (!program) return false;
        std::vector<std::string> arguments = {*program,
                                              "--headless",
                                              "--no-sandbox",
                                              "--autoplay-policy=no-user-gesture-required",
                                              "--ignore-certificate-errors",
                                              "--disable-gpu",
                                              "--no-first-run",
                                              "--user-data-dir=" + profileFolder.string(),
                                              url};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Its own process group, so its helper processes end with it.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int result = posix_spawn(&pid_, program->c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (result != 0) pid_ = 0;
        return pid_ > 0;
    }

    ~HeadlessChromium() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(50'000);
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }

  private:
    pid_t pid_ = 0;
};

}  // namespace quillmoor::test
