// The headless Quillmoor server: starts every service, runs until SIGINT or SIGTERM, then stops
// its listeners within a bounded time. `quillmoor-server --set-password` stores the server
// password read from standard input instead.

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/AppLogger.h"
#include "foundation/AppPaths.h"
#include "foundation/FileLogWriter.h"
#include "foundation/OutboundAddressGuard.h"
#include "foundation/SettingsManager.h"
#include "foundation/UserDefaults.h"
#include "media/GStreamerMetadataProbeHelper.h"
#include "networking/NetworkingCoordinator.h"
#include "server/ServerLifecycleManager.h"

namespace {

using namespace quillmoor;

constexpr std::string_view kSetPasswordSwitch = "--set-password";
constexpr auto kStopTimeLimit = std::chrono::seconds(10);

// Reads one line from standard input without echoing it when standard input is a terminal.
std::string readPasswordLine() {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::cerr << "New server password: " << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int setPassword() {
    const std::string password = readPasswordLine();
    if (password.empty()) {
        std::cerr << "The password must not be empty; nothing was changed.\n";
        return 1;
    }
    SettingsManager settings(UserDefaults::standard());
    settings.password.set(password);
    settings.savePassword();
    if (settings.passwordUnreadable.get()) {
        std::cerr << "The password could not be stored in the secrets store.\n";
        return 1;
    }
    std::cerr << "The server password was stored. Restart a running server to use it.\n";
    return 0;
}

int runServer() {
    AppLogger logger("QuillmoorServer");

    // SIGINT and SIGTERM are taken by sigwait below, never by another thread; blocked before any
    // thread starts so every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a closed socket fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    FileLogWriter::shared().configure(AppPaths::logDirectory());
    // Logs its warning now when the test-only loopback switch is on.
    OutboundAddressGuard::isLoopbackAllowedForTesting();

    const auto lifecycle = ServerLifecycleManager::create({});
    // Start-up runs on a thread of its own so that a stop signal is taken at any time. A start-up
    // that fails leaves nothing to serve: it is logged and ends the process with an error.
    std::atomic<bool> startupFailed{false};
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> startupFinished = started->get_future();
    std::jthread startup([lifecycle, started, &logger, &startupFailed] {
        try {
            lifecycle->initialize();
        } catch (const std::exception& error) {
            logger.fault(std::string("Server start-up failed: ") + error.what() + "; stopping the server");
            startupFailed = true;
        } catch (...) {
            logger.fault("Server start-up failed with an unknown error; stopping the server");
            startupFailed = true;
        }
        started->set_value();
        // Wakes the signal wait below (the signal is blocked in every thread, so only sigwait
        // takes it).
        if (startupFailed) ::kill(::getpid(), SIGTERM);
    });

    int received = 0;
    sigwait(&stopSignals, &received);
    if (!startupFailed)
        logger.notice(std::string("Received ") + (received == SIGINT ? "SIGINT" : "SIGTERM") +
                      ", stopping the server");

    // The listeners stop within the time limit, or the process ends without them.
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeLimit;
    auto stoppedPromise = std::make_shared<std::promise<void>>();
    std::future<void> stopped = stoppedPromise->get_future();
    std::jthread stopper([lifecycle, stoppedPromise] {
        lifecycle->coordinator()->stopServer();
        stoppedPromise->set_value();
    });
    if (stopped.wait_until(deadline) != std::future_status::ready ||
        startupFinished.wait_until(deadline) != std::future_status::ready) {
        logger.error("The listeners did not stop in time; exiting");
        FileLogWriter::shared().flush();
        // Ends without waiting for the threads that did not finish.
        std::_Exit(1);
    }
    startup.join();
    stopper.join();
    if (startupFailed) {
        logger.error("Server stopped after a failed start-up");
        FileLogWriter::shared().flush();
        return 1;
    }
    logger.notice("Server stopped");
    FileLogWriter::shared().flush();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Started as the metadata probe helper: read one file and exit, without starting the server.
    if (GStreamerMetadataProbeHelper::argumentsRequestHelper(argc, argv)) {
        GStreamerMetadataProbeHelper::runAndExit(argc, argv);
    }
    try {
        for (int index = 1; index < argc; ++index) {
            if (std::string_view(argv[index]) == kSetPasswordSwitch) return setPassword();
        }
        return runServer();
    } catch (const std::exception& error) {
        std::cerr << "quillmoor-server: " << error.what() << "\n";
        return 1;
    }
}
