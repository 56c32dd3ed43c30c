#pragma once
// The one part every upload request carries: a local file opened for reading, sent as the
// multipart "file" field through a ProgressReader.
#include <cstdint>
#include <string>

#include "device/http_client.hpp"
#include "device/progress_reader.hpp"
#include "platform/file.hpp"
#include "support/result.hpp"

namespace qlm {

struct OpenedFile {
  platform::File file;
  std::uint64_t size = 0;
};

// Opens a file for reading (a folder is refused there) and takes its length from the opened
// file, so the length sent is that of the very file that is read.
Result<OpenedFile> open_for_upload(const std::string& path);

// The form of one upload: `length` bytes from `reader` as the part "file" named `file_name`.
MultipartForm single_part(ProgressReader& reader, std::string file_name, std::uint64_t length);

} // namespace qlm
