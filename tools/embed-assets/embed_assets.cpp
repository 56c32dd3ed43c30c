// Build step: turns a built page folder into the program's asset table (one brotli stream per
// file, the script hashes that the page's content-security policy needs), or one file into a
// named byte string. Writes C++ source that is compiled into the program.
//
//   qlm-embed-assets page <page-folder> <out.cpp> <namespace> [--keys <key>...]
//   qlm-embed-assets blob <file> <out.cpp> <namespace::function>
//   qlm-embed-assets links <folder> <entry>...
// With --keys, a file of the folder that is not one of the keys fails the step: the bundler
// copies whatever its public folder holds, and nothing but the page belongs in the program.
// `links` fails when a link among the entries (files or folders inside <folder>, searched
// through) leads outside <folder>: the bundler follows links while it copies, so the built
// folder would hold plain copies of what they lead to.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// The hash source of a script: 'sha256-' + Base64 (padded) of its SHA-256 digest + '.
std::string sha256_source(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// A C++ string literal; octal escapes of fixed width so no following digit can join them.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col > 100) {
      out += "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      col += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      col += 4;
    }
  }
  return out + "\"";
}

std::string view_of(const std::string& name, std::size_t size) {
  return "std::string_view(" + name + ", " + std::to_string(size) + ")";
}

void write_file(const fs::path& out, const std::string& text) {
  fs::create_directories(out.parent_path());
  std::ofstream o(out, std::ios::binary);
  o << text;
  if (!o)
    throw std::runtime_error("cannot write " + out.string());
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A link may stay inside the folder (it is embedded under its own name); one that leads out
// would put a file of the build machine into the program.
void refuse_link_out(const fs::path& link, const fs::path& root) {
  const fs::path target = fs::weakly_canonical(link);
  const fs::path inside = target.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..")
    throw std::runtime_error("link " + link.string() + " leads outside the page folder (to " +
                             target.string() + ")");
}

int check_links(const fs::path& folder, const std::vector<std::string>& entries) {
  const fs::path root = fs::canonical(folder);
  for (const auto& name : entries) {
    const fs::path entry = folder / name;
    const auto status = fs::symlink_status(entry);
    if (!fs::exists(status))
      continue; // a folder the page does not have (yet)
    if (fs::is_symlink(status))
      refuse_link_out(entry, root);
    if (fs::is_directory(status))
      for (const auto& e : fs::recursive_directory_iterator(entry))
        if (e.is_symlink())
          refuse_link_out(e.path(), root);
  }
  return 0;
}

int embed_page(const fs::path& folder, const fs::path& out, const std::string& ns,
               const std::optional<std::set<std::string>>& known_keys) {
  if (!fs::exists(folder / "index.html"))
    throw std::runtime_error("no index.html in " + folder.string());
  std::vector<std::pair<std::string, fs::path>> files;
  const fs::path root = fs::canonical(folder);
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_symlink())
      refuse_link_out(e.path(), root);
    if (!e.is_regular_file())
      continue;
    // The key is the entry's own place in the folder, never where a link leads.
    const fs::path relative = e.path().lexically_relative(folder);
    for (const auto& part : relative)
      if (part == ".." || part == ".")
        throw std::runtime_error("asset path " + e.path().string() + " leaves the page folder");
    std::string key = "/" + relative.generic_string();
    if (known_keys && !known_keys->contains(key))
      throw std::runtime_error("asset " + key + " in " + folder.string() +
                               " is not one of the page's files");
    files.emplace_back(std::move(key), e.path());
  }
  std::sort(files.begin(), files.end());

  std::ostringstream s;
  s << "// Generated by qlm-embed-assets from the built page; do not edit.\n"
    << "#include \"config/asset_table.hpp\"\n\nnamespace " << ns << " {\nnamespace {\n"
    << "using qlm::config::AssetRecord;\nusing qlm::config::HashKind;\nusing "
       "qlm::config::HashSource;\n"
    << "using qlm::config::PageHashes;\n\n";
  std::vector<std::string> script_hashes, pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string data = read_file(files[i].second);
    std::string stored = brotli(data);
    s << "const char kAsset" << i << "[] =\n    " << literal(stored) << ";\n";
    files[i].second = std::to_string(stored.size());
    if (ends_with(files[i].first, ".js") || ends_with(files[i].first, ".mjs"))
      script_hashes.push_back(sha256_source(data));
    if (ends_with(files[i].first, ".html"))
      pages.push_back(files[i].first);
  }
  s << "\nconst AssetRecord kAssets[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    s << "    {" << literal(files[i].first) << ", "
      << view_of("kAsset" + std::to_string(i), std::stoul(files[i].second.string())) << "},\n";
  s << "};\n\nconst HashSource kGlobalHashes[] = {\n";
  for (const auto& h : script_hashes)
    s << "    {HashKind::Script, " << literal(h) << "},\n";
  if (script_hashes.empty())
    s << "    {HashKind::Script, \"\"},\n";
  // The pages carry no inline script, so each page's own list is empty.
  s << "};\n\nconst PageHashes kPageHashes[] = {\n";
  for (const auto& p : pages)
    s << "    {" << literal(p) << ", {}},\n";
  s << "};\n\n} // namespace\n\n"
    << "const qlm::config::AssetTable& page_assets() {\n"
    << "  static const qlm::config::AssetTable table(kAssets, std::span(kGlobalHashes, "
    << script_hashes.size() << "), kPageHashes);\n  return table;\n}\n\n} // namespace " << ns
    << "\n";
  write_file(out, s.str());
  return 0;
}

int embed_blob(const fs::path& file, const fs::path& out, const std::string& qualified) {
  auto split = qualified.rfind("::");
  if (split == std::string::npos)
    throw std::runtime_error("blob needs namespace::function");
  std::string data = read_file(file);
  std::ostringstream s;
  s << "// Generated by qlm-embed-assets from " << file.filename().string() << "; do not edit.\n"
    << "#include <string_view>\n\nnamespace " << qualified.substr(0, split) << " {\n"
    << "namespace {\nconst char kBytes[] =\n    " << literal(data) << ";\n} // namespace\n\n"
    << "std::string_view " << qualified.substr(split + 2) << "() { return "
    << view_of("kBytes", data.size()) << "; }\n\n}\n";
  write_file(out, s.str());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 4 && a[0] == "page")
      return embed_page(a[1], a[2], a[3], std::nullopt);
    if (a.size() >= 5 && a[0] == "page" && a[4] == "--keys")
      return embed_page(a[1], a[2], a[3], std::set<std::string>(a.begin() + 5, a.end()));
    if (a.size() == 4 && a[0] == "blob")
      return embed_blob(a[1], a[2], a[3]);
    if (a.size() >= 2 && a[0] == "links")
      return check_links(a[1], std::vector<std::string>(a.begin() + 2, a.end()));
    std::cerr << "usage: qlm-embed-assets page <folder> <out.cpp> <namespace> [--keys <key>...]\n"
                 "       qlm-embed-assets blob <file> <out.cpp> <namespace::function>\n"
                 "       qlm-embed-assets links <folder> <entry>...\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "qlm-embed-assets: " << e.what() << "\n";
    return 1;
  }
}
