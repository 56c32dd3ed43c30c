/*
 * Checks the page assets served to the web view. A parameterized suite runs over the program's
 * embedded table and a fixture table: every record must decode under its exact key, and the module
 * script named by index.html must be served as JavaScript and hash to the one script-src source
 * that both the table and the page's policy name. The other tests build an app context from the
 * fixture, sometimes from a new AssetTable with records added. They check path fallbacks, content
 * types taken from the last extension, folder index pages and the refusal of damaged brotli
 * streams.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "config/app_context.hpp"
#include "shell/asset_server.hpp"
#include "shell/embedded_page.hpp"

namespace qlm::fixture {
// The fixture's asset table; the tests use it beside the program's embedded one.
const config::AssetTable& page_assets();
}

namespace qlm {
namespace {

// SHA-256 gives 32 digest bytes. EVP_EncodeBlock writes their base64 (44 characters plus a
// terminating NUL, well inside 64) and returns the count without the NUL, which becomes the
// string's length.
std::string sha256_base64(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, int(len));
  return std::string(reinterpret_cast<char*>(b64), n);
}

// The page script: the module named by index.html's script element.
std::string module_script_key(const std::string& html) {
  // Finds type="module", then the first src=" after it, and returns the text up to the next quote.
  // The 5 skips the five characters of src=". The page must have such an element.
  auto at = html.find("type=\"module\"");
  auto src = html.find("src=\"", at);
  auto end = html.find('"', src + 5);
  return html.substr(src + 5, end - src - 5);
}

class AssetTables : public ::testing::TestWithParam<const char*> {
protected:
  const config::AssetTable& table() const {
    // "program" selects the embedded table; any other parameter selects the fixture's.
    return std::string(GetParam()) == "program" ? embedded::page_assets() : fixture::page_assets();
  }
};

TEST_P(AssetTables, EveryRecordDecodes) {
  ASSERT_FALSE(table().iterate().empty());
  for (const auto& rec : table().iterate()) {
    EXPECT_EQ(rec.key.front(), '/') << rec.key;
    EXPECT_TRUE(table().get(rec.key).has_value()) << rec.key;
  }
  // Lookup is exact: an unknown key and a key without its leading slash both give nothing.
  EXPECT_FALSE(table().get("/nope").has_value());
  EXPECT_FALSE(table().get("index.html").has_value()) << "keys are exact";
}

TEST_P(AssetTables, PageScriptHashMatchesTheServedScript) {
  auto ctx = config::build_app_context(table());
  auto page = shell::serve_asset(ctx, "/index.html");
  ASSERT_TRUE(page);
  std::string key = module_script_key(page->body);
  // The script is fetched by the key read from the page, so this also checks that the page names a
  // key the table serves.
  auto script = shell::serve_asset(ctx, key);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->key, key);
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_FALSE(script->csp) << "only HTML answers carry the policy";
  std::string source = "'sha256-" + sha256_base64(script->body) + "'";
  // "'sha256-" is 8 characters, the base64 of a 32-byte digest is 44 and the closing quote is 1:
  // 53 in all.
  EXPECT_EQ(source.size(), 53u);
  auto hashes = table().hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].source, source);
  ASSERT_TRUE(page->csp);
  // The source must stand right after 'self' and be followed by ';', so it is the only script
  // source in the policy.
  EXPECT_NE(page->csp->find("script-src 'self' " + source + ";"), std::string::npos) << *page->csp;
  EXPECT_NE(page->csp->find("connect-src 'none'"), std::string::npos);
}

// The prefix is empty; each parameterized test runs once with "program" and once with "fixture".
INSTANTIATE_TEST_SUITE_P(, AssetTables, ::testing::Values("program", "fixture"));

TEST(AssetServing, Fallbacks) {
  // Over the fixture: the empty path and "/" give the page, a name without an extension first
  // tries ".html", unknown and folder paths end at the page, and a missing leading slash is added.
  auto ctx = config::build_app_context(fixture::page_assets());
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},    // ".html" appended
      {"/settings", "/index.html", "text/html"}, // at last the page
      {"/assets/", "/index.html", "text/html"},
      {"/icon.svg", "/icon.svg", "image/svg+xml"},
      {"/icon.svg/", "/index.html", "text/html"}, // a folder's path is never the file's
      {"/assets/probe.css/", "/index.html", "text/html"},
      {"/assets/probe.css", "/assets/probe.css", "text/css"},
      {"assets/probe.css", "/assets/probe.css", "text/css"},
  };
  for (const auto& c : cases) {
    auto a = shell::serve_asset(ctx, c.path);
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
    EXPECT_EQ(a->content_type, c.type) << c.path;
    // A policy goes with an answer exactly when its type is text/html.
    EXPECT_EQ(a->csp.has_value(), std::string(c.type) == "text/html") << c.path;
  }
}

// The type comes from the name's last extension matched whole, so names the page never asks for
// cannot take a type that makes the web view run or style them.
TEST(AssetServing, TypeIsChosenByTheWholeLastExtension) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {
      {"/a.html.txt", "text/plain"},
      {"/x.json", "application/json"},
      {"/x.jsx", "application/octet-stream"},
      {"/x.css.map", "application/octet-stream"},
      {"/page.htmlx", "application/octet-stream"},
      {"/assets/app.mjs", "text/javascript"},
      {"/icon.jpeg", "image/jpeg"},
      {"/INDEX.HTML", "application/octet-stream"}, // keys are exact, and so is their extension
      {"/App.Js", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/x.", "application/octet-stream"},
      {"/v1.js/readme", "application/octet-stream"}, // the dot is in a folder's name
      {"/site.html/notes", "application/octet-stream"},
      {"/v2.0/logo.png", "image/png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::content_type_for(c.key), c.type) << c.key;

  // Served, such a name is not a page: no policy goes with it.
  const auto& fx = fixture::page_assets();
  // Copies the fixture's records and adds one that stores the page's own bytes under a ".html.txt"
  // name, so only the name decides how it is served.
  std::vector<config::AssetRecord> records(fx.iterate().begin(), fx.iterate().end());
  std::string_view page;
  for (const auto& r : records)
    if (r.key == "/index.html")
      page = r.stored;
  records.push_back({"/saved.html.txt", page});
  // The new table gets only the record list; its other two arguments are empty.
  config::AssetTable t(records, {}, {});
  auto served = shell::serve_asset(config::build_app_context(t), "/saved.html.txt");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/saved.html.txt");
  // The same bytes as index.html, yet the type is text/plain and no policy is attached.
  EXPECT_EQ(served->content_type, "text/plain");
  EXPECT_FALSE(served->csp);
}

TEST(AssetServing, DirectoryIndexFallback) {
  // "/docs" has no asset of its own and no "/docs.html": "/docs/index.html" answers.
  const auto& fx = fixture::page_assets();
  std::vector<config::AssetRecord> records(fx.iterate().begin(), fx.iterate().end());
  std::string_view page;
  for (const auto& r : records)
    if (r.key == "/index.html")
      page = r.stored;
  // Adds "/docs/index.html" with the page's bytes; there is no "/docs" or "/docs.html" record, so
  // both "/docs" and "/docs/" must resolve to it.
  records.push_back({"/docs/index.html", page});
  config::AssetTable t(records, {}, {});
  auto ctx = config::build_app_context(t);
  for (const char* path : {"/docs", "/docs/"}) {
    auto a = shell::serve_asset(ctx, path);
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->key, "/docs/index.html") << path;
  }
}

TEST(AssetTable, DamagedStreamsGiveNothing) {
  const auto& fx = fixture::page_assets();
  std::string stored(fx.iterate()[0].stored);
  // Half a stream, one extra byte after a full stream, and text that is not brotli must all fail.
  // The intact stream must still decode, which shows the failures come from the damage.
  std::string truncated = stored.substr(0, stored.size() / 2);
  std::string trailing = stored + "x";
  std::string garbage = "not brotli at all";
  for (const auto& s : {truncated, trailing, garbage})
    EXPECT_FALSE(config::brotli_decode(s).has_value());
  EXPECT_TRUE(config::brotli_decode(stored).has_value());
  // A table whose only record is a damaged index.html gives nothing for that key. Serving "/"
  // gives nothing too, since every fallback ends at that same page.
  config::AssetRecord bad[] = {{"/index.html", truncated}};
  config::AssetTable t(bad, {}, {});
  EXPECT_FALSE(t.get("/index.html"));
  EXPECT_FALSE(shell::serve_asset(config::build_app_context(t), "/"));
}

} // namespace
} // namespace qlm
