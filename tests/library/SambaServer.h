#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library/SMBLocationConfig.h"

namespace quillmoor::test {

// A real Samba server for the test: smbd (as root) on a loopback high port with a temporary
// smb.conf and passdb, one test user, a plain share "plain" and a share "secret" that requires
// encryption. start() returns a reason when smbd cannot be started, so the test can skip.
class SambaServer {
  public:
    static constexpr const char* kUser = "nobody";
    static constexpr const char* kPassword = "quillmoor-test-pw";

    explicit SambaServer(std::filesystem::path root) : root_(std::move(root)) {}
    ~SambaServer() { stop(); }
    SambaServer(const SambaServer&) = delete;
    SambaServer& operator=(const SambaServer&) = delete;

    std::filesystem::path plainFolder() const { return root_ / "plain"; }
    std::filesystem::path secretFolder() const { return root_ / "secret"; }
    int port() const { return port_; }

    // nullopt when the server answers; otherwise why it could not start.
    std::optional<std::string> start() {
        if (::geteuid() != 0) return "smbd needs root";
        if (!std::filesystem::exists("/usr/sbin/smbd")) return "smbd is not installed";
        std::filesystem::remove_all(root_);
        for (const char* folder :
             {"private", "lock", "state", "cache", "pid", "ncalrpc", "binddns", "plain", "secret"}) {
            std::filesystem::create_directories(root_ / folder);
        }
        std::filesystem::permissions(root_, std::filesystem::perms::all);
        port_ = freeLoopbackPort();
        const std::string r = root_.string();
        std::ofstream(root_ / "smb.conf")
            << "[global]\n  workgroup = WORKGROUP\n  server role = standalone server\n"
            << "  smb ports = " << port_ << "\n  interfaces = 127.0.0.1\n"
            << "  bind interfaces only = yes\n  private dir = " << r << "/private\n"
            << "  lock directory = " << r << "/lock\n  state directory = " << r
            << "/state\n  cache directory = " << r << "/cache\n  pid directory = " << r
            << "/pid\n  ncalrpc dir = " << r << "/ncalrpc\n  binddns dir = " << r
            << "/binddns\n  log file = " << r << "/log.smbd\n"
            << "  passdb backend = tdbsam:" << r << "/private/passdb.tdb\n"
            << "  server min protocol = SMB2_02\n  map to guest = never\n"
            << "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n"
            << "  disable spoolss = yes\n  disable netbios = yes\n"
            << "  obey pam restrictions = no\n  unix password sync = no\n"
            << "[plain]\n  path = " << r << "/plain\n  read only = yes\n"
            << "[secret]\n  path = " << r << "/secret\n  read only = yes\n"
            << "  server smb encrypt = required\n";
        const std::string addUser = "printf '%s\\n%s\\n' '" + std::string(kPassword) + "' '" + kPassword +
                                    "' | smbpasswd -c " + r + "/smb.conf -s -a " + kUser + " >/dev/null 2>&1";
        if (std::system(addUser.c_str()) != 0) return "smbpasswd could not add the test user";
        pid_ = ::fork();
        if (pid_ < 0) return "fork failed";
        if (pid_ == 0) {
            // A group of its own: smbd signals its whole process group when it shuts down.
            ::setpgid(0, 0);
            const int log = ::open((r + "/smbd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            const std::string conf = r + "/smb.conf";
            ::execl("/usr/sbin/smbd", "smbd", "--foreground", "--no-process-group", "--debug-stdout", "-s",
                    conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (portAnswers(port_)) return std::nullopt;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "smbd exited at start-up";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return "smbd did not listen within 20 seconds";
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

    SMBLocationConfig config(const std::string& id, const std::string& share,
                             bool requireEncryption = false) const {
        SMBLocationConfig config;
        config.id = id;
        config.displayName = share;
        config.serverHost = "127.0.0.1";
        config.shareName = share;
        config.port = port_;
        config.username = kUser;
        config.requireEncryption = requireEncryption;
        return config;
    }

    static int freeLoopbackPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    static bool portAnswers(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

  private:
    std::filesystem::path root_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A loopback listener that accepts connections (through the kernel's backlog) and never answers.
class SilentListener {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 64);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback listener that accepts every connection and drops it at once.
class DroppingListener {
  public:
    DroppingListener() : listener_() {
        thread_ = std::thread([this] {
            while (running_) {
                const int client = ::accept(listener_.fd(), nullptr, nullptr);
                if (client >= 0) ::close(client);
            }
        });
    }
    ~DroppingListener() {
        running_ = false;
        ::shutdown(listener_.fd(), SHUT_RDWR);
        thread_.join();
    }
    int port() const { return listener_.port(); }

  private:
    SilentListener listener_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace quillmoor::test
