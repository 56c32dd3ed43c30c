/*
 * Opens a file with its length read from the same handle, and wraps it as the one multipart part
 * "file" whose bytes come through the caller's ProgressReader.
 */
#include "device/upload_part.hpp"

#include <span>
#include <utility>

namespace qlm {

Result<OpenedFile> open_for_upload(const std::string& path) {
  QLM_TRY_ASSIGN(auto file, platform::File::open(path, platform::OpenMode::read));
  QLM_TRY_ASSIGN(const std::uint64_t size, file.size());
  return OpenedFile{std::move(file), size};
}

MultipartForm single_part(ProgressReader& reader, std::string file_name, std::uint64_t length) {
  MultipartForm form;
  form.file.name = "file";
  form.file.file_name = std::move(file_name);
  form.file.content_type = "application/octet-stream";
  form.file.length = length;
  // The lambda keeps a reference to `reader`, so the reader must live until the form has been
  // sent; both callers keep it on their stack across send_multipart.
  form.file.read = [&reader](char* buffer, std::size_t max) {
    return reader.read_with_progress(std::span<char>(buffer, max));
  };
  return form;
}

} // namespace qlm
