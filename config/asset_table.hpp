#pragma once
// The page's files as compiled into the program: brotli streams looked up by exact request path,
// with the script hashes that the content-security policy of an HTML page must carry.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::config {

struct AssetRecord {
  std::string_view key;    // the request path, beginning with "/"
  std::string_view stored; // one complete brotli stream
};

enum class HashKind { Script, Style };

struct HashSource {
  HashKind kind;
  std::string_view source; // e.g. 'sha256-...' with the quotes
};

struct PageHashes {
  std::string_view page; // an HTML asset key
  std::span<const HashSource> list;
};

class AssetTable {
public:
  AssetTable() = default;
  AssetTable(std::span<const AssetRecord> assets, std::span<const HashSource> global_hashes,
             std::span<const PageHashes> page_hashes)
      : assets_(assets), global_(global_hashes), pages_(page_hashes) {}

  // Decodes the record's stream in full; nothing for an unknown key or a stream that does not
  // decode. Nothing decoded is kept: every request decodes again.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const AssetRecord> iterate() const { return assets_; }
  // The global list followed by the list stored for `page` (none for a page without an entry).
  std::vector<HashSource> hashes(std::string_view page) const;

private:
  std::span<const AssetRecord> assets_;
  std::span<const HashSource> global_;
  std::span<const PageHashes> pages_;
};

// Decodes one complete brotli stream; nothing when it is damaged or truncated.
std::optional<std::string> brotli_decode(std::string_view stored);

} // namespace qlm::config
