#pragma once

#include <memory>
#include <string>

#include "foundation/CloudLocationSupport.h"
#include "library/FileAccessProvider.h"
#include "library/S3LocationConfig.h"

namespace quillmoor {

// What the file access provider factory uses of the optional cloud-location component. This
// program registers none, so S3, Dropbox and WebDAV locations have no provider here.
class CloudLocationProviders : public CloudLocationSupport {
  public:
    // Throws when the provider cannot be made.
    virtual std::shared_ptr<FileAccessProvider> makeS3Provider(const S3LocationConfig& config,
                                                               const std::string& secretAccessKey) = 0;
};

}  // namespace quillmoor
