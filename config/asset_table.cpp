/*
 * Decodes compiled brotli assets and answers lookups on the asset table. get scans the records for
 * the first exact key match and decodes it in full on every call. hashes concatenates the global
 * hash list with the lists of every matching page entry.
 */
#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace qlm::config {

// Feeds input and drains output in 4 KiB blocks, reserving the stored size as a first guess for
// the output.
std::optional<std::string> brotli_decode(std::string_view stored) {
  constexpr std::size_t kBlockBytes = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec)
    return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  unsigned char buffer[kBlockBytes];
  std::size_t offset = 0;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    std::size_t in_len = 0;
    const uint8_t* in = nullptr;
    // New input is taken only when the decoder asks for it; running out of input at that point
    // means the stream was cut short.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset >= stored.size())
        return std::nullopt; // truncated stream
      in_len = std::min(kBlockBytes, stored.size() - offset);
      in = reinterpret_cast<const uint8_t*>(stored.data()) + offset;
      offset += in_len;
    }
    // The inner loop empties the decoder into the buffer until it needs no more output space,
    // appending the bytes written each time.
    do {
      std::size_t avail_out = kBlockBytes;
      uint8_t* next_out = buffer;
      r = BrotliDecoderDecompressStream(dec.get(), &in_len, &in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer), kBlockBytes - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    if (r == BROTLI_DECODER_RESULT_ERROR)
      return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the record is not one complete stream.
      if (in_len != 0 || offset != stored.size())
        return std::nullopt;
      return out;
    }
  }
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  for (const auto& a : assets_)
    if (a.key == key)
      return brotli_decode(a.stored);
  return std::nullopt;
}

std::vector<HashSource> AssetTable::hashes(std::string_view page) const {
  std::vector<HashSource> out(global_.begin(), global_.end());
  // Every page entry with a matching name is appended, so duplicate entries would add their lists
  // twice.
  for (const auto& p : pages_)
    if (p.page == page)
      out.insert(out.end(), p.list.begin(), p.list.end());
  return out;
}

} // namespace qlm::config
