#include "foundation/TemporaryReportFile.h"

#include <fcntl.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>
#include <mutex>
#include <system_error>

#include "foundation/AppPaths.h"

namespace quillmoor {

std::string randomUppercaseUUID() {
    static std::mutex mutex;
    static boost::uuids::random_generator generator;
    boost::uuids::uuid id;
    {
        std::lock_guard lock(mutex);
        id = generator();
    }
    std::string text = boost::uuids::to_string(id);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TemporaryReportFile TemporaryReportFile::create(const std::string& prefix, const std::string& suffix) {
    TemporaryReportFile file;
    file.path = AppPaths::temporaryDirectory() / (prefix + randomUppercaseUUID() + suffix);
    file.descriptor = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file.descriptor < 0) throw std::system_error(errno, std::generic_category(), file.path.string());
    return file;
}

}  // namespace quillmoor
