#include "library/SMBShareConnection.h"

#include <fcntl.h>
#include <libsmbclient.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "library/TrackedThreads.h"

namespace quillmoor {

namespace {

// libsmbclient keeps process-wide state (its configuration, and one stack of scratch memory pools
// that every call pushes and pops unless it is given thread functions, which this platform's build
// does not export): two calls at once, even on different contexts, free each other's pools. So
// every call into the library, and the making and freeing of contexts, holds this one lock.
// Recursive like each connection's own lock: a call may make another (a range read opens, reads
// and closes).
std::recursive_mutex& libraryMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// libsmbclient tears its process-wide state down in exit handlers that it registers while the
// first context is made. A context freed after those handlers ran (one held by a background call
// that outlived its time limit, or by an object destroyed late in the exit) corrupts its memory
// pools ("Bad talloc magic value"). So an exit handler registered right after the first context,
// which therefore runs before libsmbclient's, waits for the background calls to end and then
// closes the library: contexts that go later are left to the exiting process. Guarded by
// libraryMutex().
bool libraryClosed = false;

void closeLibraryAtExit() {
    TrackedThreads::blockingCalls().joinAll();
    std::lock_guard library(libraryMutex());
    libraryClosed = true;
}

// Frees a context unless the library has been closed at exit. Holds libraryMutex().
void freeContext(SMBCCTX* context) {
    if (!libraryClosed) smbc_free_context(context, 1);
}

[[noreturn]] void throwLastError() {
    const int number = errno != 0 ? errno : EIO;
    throw std::system_error(number, std::generic_category());
}

void copyText(char* target, int capacity, const std::string& text) {
    if (capacity <= 0) return;
    std::strncpy(target, text.c_str(), static_cast<size_t>(capacity) - 1);
    target[capacity - 1] = '\0';
}

}  // namespace

std::shared_ptr<SMBShareConnection> SMBShareConnection::make(const std::string& serverURL,
                                                             const std::string& domain,
                                                             const std::string& username,
                                                             const std::string& password) {
    if (!serverURL.starts_with("smb://") || !serverURL.ends_with("/")) return nullptr;
    std::shared_ptr<SMBShareConnection> connection(
        new SMBShareConnection(serverURL, domain, username, password));
    connection->self_ = connection;
    std::lock_guard library(libraryMutex());
    if (libraryClosed) return nullptr;
    SMBCCTX* context = smbc_new_context();
    if (!context) return nullptr;
    static const bool closesAtExit = std::atexit(closeLibraryAtExit) == 0;
    (void)closesAtExit;
    smbc_setDebug(context, 0);
    smbc_setOptionUserData(context, connection.get());
    smbc_setFunctionAuthDataWithContext(context, &SMBShareConnection::authenticate);
    smbc_setOptionNoAutoAnonymousLogin(context, 1);
    smbc_setOptionUseKerberos(context, 0);
    smbc_setOptionFallbackAfterKerberos(context, 1);
    smbc_setOptionProtocols(context, "SMB2_02", "SMB3");
    smbc_setTimeout(context, 30000);
    if (!smbc_init_context(context)) {
        freeContext(context);
        return nullptr;
    }
    connection->context_ = context;
    return connection;
}

SMBShareConnection::SMBShareConnection(std::string serverURL, std::string domain, std::string username,
                                       std::string password)
    : serverURL_(std::move(serverURL)),
      domain_(std::move(domain)),
      username_(std::move(username)),
      password_(std::move(password)) {}

SMBShareConnection::~SMBShareConnection() {
    if (context_) {
        std::lock_guard library(libraryMutex());
        freeContext(context_);
    }
}

void SMBShareConnection::authenticate(SMBCCTX* context, const char*, const char*, char* workgroup,
                                      int workgroupLength, char* username, int usernameLength, char* password,
                                      int passwordLength) {
    auto* connection = static_cast<SMBShareConnection*>(smbc_getOptionUserData(context));
    if (!connection) return;
    if (!connection->domain_.empty()) copyText(workgroup, workgroupLength, connection->domain_);
    copyText(username, usernameLength, connection->username_);
    copyText(password, passwordLength, connection->password_);
}

std::string SMBShareConnection::urlFor(const std::string& path) const {
    std::string url = serverURL_ + shareName_;
    if (!path.empty()) url += "/" + path;
    return url;
}

void SMBShareConnection::setRequestTimeout(std::chrono::seconds timeout) {
    std::scoped_lock guard(mutex_, libraryMutex());
    smbc_setTimeout(context_, static_cast<int>(timeout.count() * 1000));
}

void SMBShareConnection::connectShare(const std::string& shareName, bool requireEncryption) {
    std::scoped_lock guard(mutex_, libraryMutex());
    shareName_ = shareName;
    smbc_setOptionSmbEncryptionLevel(
        context_, requireEncryption ? SMBC_ENCRYPTLEVEL_REQUIRE : SMBC_ENCRYPTLEVEL_DEFAULT);
    struct stat attributes {};
    errno = 0;
    if (smbc_getFunctionStat(context_)(context_, urlFor("").c_str(), &attributes) < 0) throwLastError();
}

void SMBShareConnection::disconnect() {
    std::scoped_lock guard(mutex_, libraryMutex());
    if (!context_) return;
    freeContext(context_);
    context_ = nullptr;
}

std::vector<SMBShareConnection::Share> SMBShareConnection::listShares() {
    std::scoped_lock guard(mutex_, libraryMutex());
    errno = 0;
    SMBCFILE* directory = smbc_getFunctionOpendir(context_)(context_, serverURL_.c_str());
    if (!directory) throwLastError();
    std::vector<Share> shares;
    while (smbc_dirent* entry = smbc_getFunctionReaddir(context_)(context_, directory)) {
        if (entry->smbc_type != SMBC_FILE_SHARE) continue;
        const std::string name = entry->name;
        if (name.ends_with("$")) continue;
        shares.push_back({name, entry->comment ? entry->comment : ""});
    }
    smbc_getFunctionClosedir(context_)(context_, directory);
    return shares;
}

std::vector<SMBShareConnection::FolderEntry> SMBShareConnection::listFolder(const std::string& path) {
    std::scoped_lock guard(mutex_, libraryMutex());
    if (!context_) throw std::system_error(ENOTCONN, std::generic_category());
    errno = 0;
    SMBCFILE* directory = smbc_getFunctionOpendir(context_)(context_, urlFor(path).c_str());
    if (!directory) throwLastError();
    std::vector<FolderEntry> entries;
    struct stat attributes {};
    while (const libsmb_file_info* info =
               smbc_getFunctionReaddirPlus2(context_)(context_, directory, &attributes)) {
        FolderEntry entry;
        if (info->name) entry.name = std::string(info->name);
        entry.isDirectory = S_ISDIR(attributes.st_mode);
        entry.size = static_cast<int64_t>(info->size);
        entries.push_back(std::move(entry));
    }
    smbc_getFunctionClosedir(context_)(context_, directory);
    return entries;
}

SMBShareConnection::Attributes SMBShareConnection::attributes(const std::string& path) {
    std::scoped_lock guard(mutex_, libraryMutex());
    if (!context_) throw std::system_error(ENOTCONN, std::generic_category());
    struct stat attributes {};
    errno = 0;
    if (smbc_getFunctionStat(context_)(context_, urlFor(path).c_str(), &attributes) < 0) throwLastError();
    Attributes result;
    result.size = static_cast<int64_t>(attributes.st_size);
    result.modifiedAt =
        std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds{attributes.st_mtim.tv_sec} +
            std::chrono::nanoseconds{attributes.st_mtim.tv_nsec})};
    return result;
}

std::vector<uint8_t> SMBShareConnection::readRange(const std::string& path, int64_t from, int64_t to) {
    std::scoped_lock guard(mutex_, libraryMutex());
    if (!context_) throw std::system_error(ENOTCONN, std::generic_category());
    errno = 0;
    SMBCFILE* file = smbc_getFunctionOpen(context_)(context_, urlFor(path).c_str(), O_RDONLY, 0);
    if (!file) throwLastError();
    try {
        std::vector<uint8_t> bytes = readOpenFile(file, from, to - from);
        closeFile(file);
        return bytes;
    } catch (...) {
        closeFile(file);
        throw;
    }
}

std::vector<uint8_t> SMBShareConnection::readOpenFile(void* file, int64_t offset, int64_t length) {
    std::scoped_lock guard(mutex_, libraryMutex());
    if (!context_) throw std::system_error(ENOTCONN, std::generic_category());
    auto* handle = static_cast<SMBCFILE*>(file);
    errno = 0;
    if (smbc_getFunctionLseek(context_)(context_, handle, offset, SEEK_SET) < 0) throwLastError();
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    size_t done = 0;
    while (done < bytes.size()) {
        errno = 0;
        const ssize_t got =
            smbc_getFunctionRead(context_)(context_, handle, bytes.data() + done, bytes.size() - done);
        if (got < 0) throwLastError();
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

void SMBShareConnection::closeFile(void* file) {
    std::scoped_lock guard(mutex_, libraryMutex());
    if (context_) smbc_getFunctionClose(context_)(context_, static_cast<SMBCFILE*>(file));
}

std::unique_ptr<SMBShareConnection::FileHandle> SMBShareConnection::openFile(const std::string& path) {
    std::scoped_lock guard(mutex_, libraryMutex());
    if (!context_) throw std::system_error(ENOTCONN, std::generic_category());
    errno = 0;
    SMBCFILE* file = smbc_getFunctionOpen(context_)(context_, urlFor(path).c_str(), O_RDONLY, 0);
    if (!file) throwLastError();
    return std::unique_ptr<FileHandle>(new FileHandle(self_.lock(), file));
}

SMBShareConnection::FileHandle::~FileHandle() {
    close();
}

std::vector<uint8_t> SMBShareConnection::FileHandle::read(int64_t offset, int64_t length) {
    if (!file_) throw std::system_error(EBADF, std::generic_category());
    return connection_->readOpenFile(file_, offset, length);
}

void SMBShareConnection::FileHandle::close() {
    if (!file_) return;
    connection_->closeFile(file_);
    file_ = nullptr;
}

}  // namespace quillmoor
