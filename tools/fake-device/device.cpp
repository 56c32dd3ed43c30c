/*
 * Serves the device's HTTP API. register_routes sends each path to handle. handle logs the
 * request, applies any fault queued for the path, checks the bearer token, and passes authorised
 * calls through dispatch to the per-endpoint methods. File operations go through storage_.resolve,
 * which yields a local and device path or a refusal with status and message. Tokens, download
 * tickets, PIN failure state and the fingerprint are guarded by mu_. Streamed uploads are written
 * to a hidden temporary file and renamed into place after the body ends, while refused streamed
 * requests are still drained so their parts reach the log. A /_fake/ control API edits faults,
 * rotates the certificate and clears tokens.
 */
#include "device.hpp"

#include "send.hpp"
#include "socket_report.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace fake_device {
namespace fs = std::filesystem;
using nlohmann::json;

// Rejection sampling: bytes 248 to 255 are skipped because 256 is not a multiple of 62. For
// example, byte 70 gives index 8, 'I'. A length of 0 returns an empty string without drawing
// bytes.
std::string random_text(size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  unsigned char buf[64];
  while (out.size() < length) {
    RAND_bytes(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (b >= 248)
        continue; // 248 = 4 * 62: keeps the choice uniform
      out.push_back(kAlphabet[b % 62]);
      if (out.size() == length)
        break;
    }
  }
  return out;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// '+' becomes a space and "%XY" with two hex digits becomes that byte. A '%' not followed by two
// valid hex digits is kept literally. For example, "a%2Bb+c" gives "a+b c", and "50%" stays "50%".
std::string form_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Takes the text after the first '?' and before any '#', then splits it on '&'. Empty pairs are
// skipped, a pair without '=' gets an empty value, and only the first '=' splits. Order and
// repeats are kept. For example, "/x?a=1&&b&c=d=e" gives (a,1), (b,""), (c,"d=e").
std::vector<std::pair<std::string, std::string>> decode_query(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t q = target.find('?');
  if (q == std::string::npos)
    return out;
  std::string query = target.substr(q + 1);
  size_t hash = query.find('#');
  if (hash != std::string::npos)
    query.resize(hash);
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    // After the last segment, pos becomes size + 1, which ends the loop. The <= above still reads
    // a segment starting exactly at the end; it is empty and skipped.
    pos = amp == std::string::npos ? query.size() + 1 : amp + 1;
    if (pair.empty())
      continue;
    size_t eq = pair.find('=');
    if (eq == std::string::npos)
      out.emplace_back(form_decode(pair), "");
    else
      out.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
  }
  return out;
}

// Per-request state: entry is the log record that handle and the endpoint methods fill in. param
// returns the first value of a repeated key. text returns only string members of an object body,
// so a number or a non-object body reads as missing.
struct Device::Exchange {
  json entry;
  std::vector<std::pair<std::string, std::string>> query;
  json body; // the parsed JSON body, null when there is none or it is not JSON
  std::optional<std::string> param(const std::string& key) const {
    for (const auto& [k, v] : query)
      if (k == key)
        return v;
    return std::nullopt;
  }
  std::optional<std::string> text(const std::string& key) const {
    if (body.is_object() && body.contains(key) && body.at(key).is_string())
      return body.at(key).get<std::string>();
    return std::nullopt;
  }
};

namespace {

Answer json_answer(int status, const json& j) {
  Answer a;
  a.status = status;
  // With the replace handler, invalid UTF-8 in any string, such as a file name, is replaced
  // instead of throwing.
  a.body = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return a;
}

Answer error_answer(int status, const std::string& message) {
  return json_answer(status, json{{"error", message}});
}

long long millis_of(const fs::file_time_type& t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

constexpr const char* kUploadTempPrefix = ".fake-device-upload-";

// "/a/b.txt" gives "b.txt", "/" gives "", and a string without '/' comes back unchanged.
std::string last_segment(const std::string& device_path) {
  size_t slash = device_path.rfind('/');
  return slash == std::string::npos ? device_path : device_path.substr(slash + 1);
}

} // namespace

// Tokens from options are accepted from the start, without pairing.
Device::Device(const Options& options, Faults& faults, RequestLog& log)
    : options_(options), faults_(faults), log_(log), storage_(options.volumes) {
  for (const auto& t : options.tokens)
    tokens_.insert(t);
}

void Device::set_fingerprint(const std::string& fp) {
  std::lock_guard lock(mu_);
  fingerprint_ = fp;
}

std::string Device::fingerprint() const {
  std::lock_guard lock(mu_);
  return fingerprint_;
}

// The header must begin with exactly "Bearer " (case-sensitive, one space). The remainder must
// match a stored token byte for byte.
bool Device::token_ok(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (h.rfind(prefix, 0) != 0)
    return false;
  std::lock_guard lock(mu_);
  return tokens_.count(h.substr(prefix.size())) != 0;
}

// Plain routes receive the body already read into req.body; streamed routes read it through a
// ContentReader handed to handle.
void Device::register_routes(httplib::Server& s) {
  auto plain = [this](Endpoint ep) {
    return [this, ep](const httplib::Request& req, httplib::Response& res) {
      handle(ep, req, res, nullptr);
    };
  };
  auto streamed = [this](Endpoint ep) {
    return [this, ep](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& r) { handle(ep, req, res, &r); };
  };
  // Control routes are registered before the ".*" catch-alls below, so those patterns do not
  // shadow them.
  register_control(s);
  s.set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) { apply_header_case(res); });
  s.Post("/api/auth", plain(Endpoint::auth));
  s.Get("/api/volumes", plain(Endpoint::volumes));
  s.Get("/api/browse", plain(Endpoint::browse));
  s.Post("/api/mkdir", plain(Endpoint::mkdir));
  s.Post("/api/delete", plain(Endpoint::del));
  s.Post("/api/rename", plain(Endpoint::rename));
  s.Post("/api/download-ticket", plain(Endpoint::download_ticket));
  s.Get("/api/download", plain(Endpoint::download));
  s.Post("/api/upload", streamed(Endpoint::upload));
  s.Post("/api/install-remote", streamed(Endpoint::install));
  s.Post("/api/install-xapk-remote", streamed(Endpoint::install_xapk));
  // Plain handlers, not streamed ones: the library tries every streamed route before any plain
  // one, so a streamed catch-all would swallow /api/auth and the other plain POSTs.
  s.Get(".*", plain(Endpoint::unknown));
  // Unknown paths still go through the fault and token checks in handle, so without a valid token
  // they answer 401, not 404.
  s.Post(".*", plain(Endpoint::unknown));
  s.Put(".*", plain(Endpoint::unknown));
  s.Delete(".*", plain(Endpoint::unknown));
  s.Patch(".*", plain(Endpoint::unknown));
}

void Device::handle(Endpoint ep, const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader* reader) {
  Exchange ex;
  ex.query = decode_query(req.target);
  json q = json::array();
  for (const auto& [k, v] : ex.query)
    q.push_back(json::array({k, v}));
  auto header_or_null = [&](const char* name) -> json {
    return req.has_header(name) ? json(req.get_header_value(name)) : json(nullptr);
  };
  // Lowercased so that "Chunked" also counts. chunked is logged true whenever the header contains
  // "chunked".
  std::string te = req.get_header_value("Transfer-Encoding");
  std::transform(te.begin(), te.end(), te.begin(), [](unsigned char c) { return std::tolower(c); });
  // Every log field starts present, with null for absent headers. A non-numeric Content-Length
  // parses as 0. json, body and multipart are filled later by body parsing, drain or receive_file.
  ex.entry =
      json{{"time", std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count()},
           {"port", req.local_port},
           {"method", req.method},
           {"path", req.path},
           {"target", req.target},
           {"query", q},
           {"authorization", header_or_null("Authorization")},
           {"contentType", header_or_null("Content-Type")},
           {"contentLength",
            req.has_header("Content-Length")
                ? json(std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10))
                : json(nullptr)},
           {"chunked", te.find("chunked") != std::string::npos},
           {"json", nullptr},
           {"body", nullptr},
           {"multipart", nullptr}};
  // Socket details are logged only in this mode, and as null when report_socket_of finds none.
  if (options_.socket_reporting == SocketReporting::in_request_log) {
    std::optional<SocketReport> sock = report_socket_of(req);
    ex.entry["socket"] =
        sock ? json{{"tcpNoDelay", sock->tcp_no_delay}, {"remotePort", sock->remote_port}}
             : json(nullptr);
  }
  // Only plain routes have req.body. A body that parses as JSON goes to ex.body and the log's json
  // field. Otherwise its first 4096 bytes are logged as text, and ex.body stays null, so text()
  // finds nothing.
  if (reader == nullptr && !req.body.empty()) {
    ex.body = json::parse(req.body, nullptr, false);
    if (ex.body.is_discarded()) {
      ex.body = nullptr;
      ex.entry["body"] = req.body.substr(0, 4096);
    } else {
      ex.entry["json"] = ex.body;
    }
  }

  // A fault with a status replaces the answer before the token check. The fault, with or without a
  // status, is also handed to send_answer.
  std::optional<EndpointFault> fault = faults_.take(req.path);
  Answer a;
  if (fault && fault->status) {
    // Streamed bodies are drained before answering so the log records their parts.
    if (reader)
      drain(req, reader, ex);
    a = error_answer(*fault->status, "Forced status " + std::to_string(*fault->status));
  } else if (ep != Endpoint::auth && !token_ok(req)) {
    if (reader)
      drain(req, reader, ex);
    a = error_answer(401, "Unauthorized");
  } else {
    a = dispatch(ep, req, reader, ex);
  }
  // The status is recorded before sending, and each request writes exactly one log entry.
  ex.entry["status"] = a.status;
  log_.write(ex.entry);
  send_answer(res, std::move(a), fault);
}

Answer Device::dispatch(Endpoint ep, const httplib::Request& req,
                        const httplib::ContentReader* reader, Exchange& ex) {
  // Any std::exception thrown by an endpoint method becomes a 500 answer carrying the exception
  // text.
  try {
    switch (ep) {
    case Endpoint::auth:
      return auth(ex);
    case Endpoint::volumes:
      return volumes();
    case Endpoint::browse:
      return browse(ex);
    case Endpoint::mkdir:
      return mkdir(ex);
    case Endpoint::del:
      return remove(ex);
    case Endpoint::rename:
      return rename(ex);
    case Endpoint::download_ticket:
      return download_ticket(ex);
    case Endpoint::download:
      return download(ex);
    case Endpoint::upload:
    case Endpoint::install:
    case Endpoint::install_xapk:
      return receive_file(ep, req, reader, ex);
    case Endpoint::unknown:
      break;
    }
    // Only Endpoint::unknown reaches this point; a streamed body is drained before the 404.
    if (reader)
      drain(req, reader, ex);
    return error_answer(404, "Not found");
  } catch (const std::exception& e) {
    return error_answer(500, e.what());
  }
}

// Checks run in this order: missing pin (400), refuse_pairing (403), lockout (429), wrong PIN
// (401). For example, with max_pin_failures 3 and lockout_seconds 30, the third wrong PIN starts a
// 30-second lock. During the lock, even the correct PIN gets 429. The first attempt after the lock
// resets the count and is checked normally.
Answer Device::auth(const Exchange& ex) {
  std::optional<std::string> pin = ex.text("pin");
  if (!pin)
    return error_answer(400, "Missing pin");
  if (options_.refuse_pairing)
    return error_answer(403, "Pairing is not allowed on this device");
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  if (pin_failures_ >= options_.max_pin_failures) {
    if (now < locked_until_)
      return error_answer(429, "Too many attempts, try again later");
    pin_failures_ = 0;
  }
  if (*pin != options_.pin) {
    if (++pin_failures_ >= options_.max_pin_failures)
      locked_until_ = now + std::chrono::seconds(options_.lockout_seconds);
    return error_answer(401, "Invalid PIN");
  }
  pin_failures_ = 0;
  std::string token = random_text(32);
  // Issued tokens are kept until /_fake/revoke-tokens clears them.
  tokens_.insert(token);
  json j{{"token", token},
         {"deviceName", options_.discovery.name},
         {"deviceId", options_.discovery.id}};
  // The fingerprint's JSON key is configurable, and "none" leaves it out. mu_ is already held for
  // reading fingerprint_.
  if (options_.fingerprint_key != "none")
    j[options_.fingerprint_key] = fingerprint_;
  return json_answer(200, j);
}

Answer Device::volumes() {
  json arr = json::array();
  for (const auto& v : storage_.volumes()) {
    std::error_code ec;
    // If disk space cannot be queried, both sizes are reported as 0 instead of failing the
    // request.
    auto space = fs::space(v.dir, ec);
    arr.push_back({{"path", v.device_path},
                   {"name", v.name},
                   {"totalBytes", ec ? 0 : space.capacity},
                   {"freeBytes", ec ? 0 : space.available}});
  }
  return json_answer(200, arr);
}

// Declares var from storage_.resolve and, when it is empty, returns the refusal's status and
// message from the enclosing method. The refusal variable is named after var so two uses in one
// method don't clash. The use site supplies the final semicolon.
#define RESOLVE_OR_REFUSE(var, text)                                                               \
  PathRefusal refusal_##var{};                                                                     \
  auto var = storage_.resolve(text, refusal_##var);                                                \
  if (!var)                                                                                        \
  return error_answer(refusal_##var.status, refusal_##var.message)

Answer Device::browse(const Exchange& ex) {
  auto path = ex.param("path");
  if (!path)
    return error_answer(400, "Missing path");
  RESOLVE_OR_REFUSE(r, *path);
  std::error_code ec;
  if (!fs::exists(r->local, ec))
    return error_answer(404, "Folder not found");
  if (!fs::is_directory(r->local, ec))
    return error_answer(400, "Not a folder");
  // Listing faults are copied once, so the whole listing uses a single set.
  ListingFaults lf = faults_.listing_copy();

  struct Row {
    std::string name;
    bool dir;
    unsigned long long size;
    long long modified;
  };
  std::vector<Row> rows;
  for (const auto& e : fs::directory_iterator(r->local, ec)) {
    std::string name = e.path().filename().string();
    // Hides the temporary files that receive_file writes while an upload is in progress.
    if (name.rfind(kUploadTempPrefix, 0) == 0)
      continue;
    std::error_code ec2;
    bool dir = e.is_directory(ec2);
    // If stat calls fail, the entry is kept with size 0 or time 0.
    unsigned long long size = dir ? 0 : e.file_size(ec2);
    if (ec2)
      size = 0;
    auto mt = e.last_write_time(ec2);
    rows.push_back({name, dir, size, ec2 ? 0 : millis_of(mt)});
  }
  // ec holds any error from opening or iterating the folder.
  if (ec)
    return error_answer(500, ec.message());
  // Folders come first, then names in case-insensitive order, with exact byte order breaking ties.
  // For example, the files "b", "A", "a" and the folder "Z" sort as Z, A, a, b.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.dir != b.dir)
      return a.dir;
    std::string x = a.name, y = b.name;
    for (auto& c : x)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : y)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return x != y ? x < y : a.name < b.name;
  });
  json items = json::array();
  // Avoids a double slash under the root: "/" gives "/name", and "/sd" gives "/sd/name".
  std::string base = r->device_path == "/" ? "" : r->device_path;
  for (const auto& row : rows) {
    long long size = static_cast<long long>(row.size);
    // size_delta applies only to files and is clamped at 0. For example, size 10 with delta -25
    // gives 0.
    if (!row.dir)
      size = std::max(0LL, size + lf.size_delta);
    json item{{"name", row.name},
              {"path", base + "/" + row.name},
              {"isDirectory", row.dir},
              {"size", size},
              {"lastModified", row.modified}};
    // Removes the name key entirely; path and the other fields stay.
    if (std::find(lf.omit_names.begin(), lf.omit_names.end(), row.name) != lf.omit_names.end())
      item.erase("name");
    items.push_back(item);
  }
  // For a loop folder, the listing gains a folder entry whose path is the folder being listed.
  if (std::find(lf.loop_folders.begin(), lf.loop_folders.end(), r->device_path) !=
      lf.loop_folders.end())
    items.push_back({{"name", last_segment(r->device_path)},
                     {"path", r->device_path},
                     {"isDirectory", true},
                     {"size", 0},
                     {"lastModified", 0}});
  return json_answer(200, json{{"path", r->device_path}, {"items", items}});
}

Answer Device::mkdir(const Exchange& ex) {
  auto path = ex.text("path");
  auto name = ex.text("name");
  if (!path || !name)
    return error_answer(400, "Missing path or name");
  if (!is_plain_name(*name))
    return error_answer(400, "Invalid folder name");
  RESOLVE_OR_REFUSE(parent, *path);
  std::error_code ec;
  if (!fs::is_directory(parent->local, ec))
    return error_answer(404, "Parent folder not found");
  fs::path target = parent->local / *name;
  // An existing folder is a success with created false, while a non-folder of that name is a 409.
  if (fs::is_directory(target, ec))
    return json_answer(200, json{{"success", true}, {"created", false}});
  if (fs::exists(target, ec))
    return error_answer(409, "A file of that name exists");
  if (!fs::create_directory(target, ec))
    return error_answer(500, ec.message());
  return json_answer(200, json{{"success", true}, {"created", true}});
}

Answer Device::remove(const Exchange& ex) {
  auto path = ex.text("path");
  if (!path)
    return error_answer(400, "Missing path");
  RESOLVE_OR_REFUSE(r, *path);
  if (r->is_volume_root)
    return error_answer(403, "A storage volume cannot be deleted");
  std::error_code ec;
  // symlink_status counts a dangling symlink as existing. remove_all then removes the link itself,
  // not its target.
  if (!fs::exists(fs::symlink_status(r->local, ec)))
    return error_answer(404, "Not found");
  fs::remove_all(r->local, ec);
  if (ec)
    return error_answer(500, ec.message());
  return json_answer(200, json{{"success", true}});
}

Answer Device::rename(const Exchange& ex) {
  auto path = ex.text("path");
  auto new_name = ex.text("newName");
  if (!path || !new_name)
    return error_answer(400, "Missing path or newName");
  if (!is_plain_name(*new_name))
    return error_answer(400, "Invalid name");
  RESOLVE_OR_REFUSE(r, *path);
  if (r->is_volume_root)
    return error_answer(403, "A storage volume cannot be renamed");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(r->local, ec)))
    return error_answer(404, "Not found");
  // The item stays in its parent folder; only the last segment changes.
  fs::path target = r->local.parent_path() / *new_name;
  // A dangling symlink already at the new name also blocks the rename with 409.
  if (fs::exists(fs::symlink_status(target, ec)))
    return error_answer(409, "An item of that name exists");
  fs::rename(r->local, target, ec);
  if (ec)
    return error_answer(500, ec.message());
  return json_answer(200, json{{"success", true}});
}

Answer Device::download_ticket(const Exchange& ex) {
  auto path = ex.text("path");
  if (!path)
    return error_answer(400, "Missing path");
  RESOLVE_OR_REFUSE(r, *path);
  std::error_code ec;
  if (!fs::is_regular_file(r->local, ec))
    return error_answer(404, "File not found");
  std::string ticket = random_text(32);
  auto now = std::chrono::steady_clock::now();
  // mu_ is taken only after the filesystem check. Expired tickets are purged on every issue, and a
  // ticket binds the resolved device path for ticket_ttl_seconds.
  std::lock_guard lock(mu_);
  std::erase_if(tickets_, [&](const auto& kv) { return kv.second.expires <= now; });
  tickets_[ticket] =
      Ticket{r->device_path, now + std::chrono::seconds(options_.ticket_ttl_seconds)};
  return json_answer(200, json{{"ticket", ticket}});
}

Answer Device::download(const Exchange& ex) {
  auto ticket = ex.param("ticket");
  auto path = ex.param("path");
  if (!ticket || !path)
    return error_answer(400, "Missing ticket or path");
  std::string ticket_path;
  {
    std::lock_guard lock(mu_);
    auto it = tickets_.find(*ticket);
    // A ticket is spent by its first use, whatever that use asks for.
    if (it == tickets_.end() || it->second.expires <= std::chrono::steady_clock::now()) {
      if (it != tickets_.end())
        tickets_.erase(it);
      return error_answer(403, "Invalid or expired ticket");
    }
    ticket_path = it->second.device_path;
    // The ticket is erased before path is resolved, so a refused or mismatched path still spends
    // it.
    tickets_.erase(it);
  }
  RESOLVE_OR_REFUSE(r, *path);
  // Comparing resolved device paths lets different spellings of the same file match the ticket.
  if (r->device_path != ticket_path)
    return error_answer(403, "Ticket does not match the path");
  std::error_code ec;
  if (!fs::is_regular_file(r->local, ec))
    return error_answer(404, "File not found");
  Answer a;
  a.content_type = "application/octet-stream";
  // No body is built here; file and file_size point send_answer at the file on disk.
  a.file = r->local.string();
  a.file_size = fs::file_size(r->local, ec);
  std::string name = last_segment(r->device_path);
  std::string quoted;
  // Escapes '"' and '\' with a backslash for the quoted filename, e.g. a"b.txt becomes a\"b.txt.
  for (char c : name) {
    if (c == '"' || c == '\\')
      quoted.push_back('\\');
    quoted.push_back(c);
  }
  a.headers.emplace("Content-Disposition", "attachment; filename=\"" + quoted + "\"");
  return a;
}

// Reads the whole streamed body without saving it. Every callback returns true, so reading
// continues to the end. A multipart body logs each part's headers and byte count. Any other body
// logs at most its first 4096 bytes, as JSON when they parse; for example, a 10000-byte body keeps
// 4096.
void Device::drain(const httplib::Request& req, const httplib::ContentReader* reader,
                   Exchange& ex) {
  if (req.is_multipart_form_data()) {
    json parts = json::array();
    (*reader)(
        [&](const httplib::MultipartFormData& f) {
          parts.push_back({{"name", f.name},
                           {"filename", f.filename},
                           {"contentType", f.content_type},
                           {"length", 0}});
          return true;
        },
        [&](const char*, size_t n) {
          // Bytes are added to the most recent part; data before any part header is not counted.
          if (!parts.empty())
            parts.back()["length"] = parts.back()["length"].get<unsigned long long>() + n;
          return true;
        });
    ex.entry["multipart"] = parts;
  } else {
    std::string body;
    (*reader)([&](const char* d, size_t n) {
      if (body.size() < 4096)
        body.append(d, std::min<size_t>(n, 4096 - body.size()));
      return true;
    });
    if (!body.empty()) {
      json j = json::parse(body, nullptr, false);
      if (j.is_discarded())
        ex.entry["body"] = body;
      else
        ex.entry["json"] = j;
    }
  }
}

// Uploads take their folder from the query's path and their name from filename. Installs go to
// installs_dir and take their name from file. When the name is empty, the part's own filename is
// used. Only the first part named "file" is saved; later parts are logged but not written.
Answer Device::receive_file(Endpoint ep, const httplib::Request& req,
                            const httplib::ContentReader* reader, Exchange& ex) {
  if (!req.is_multipart_form_data()) {
    drain(req, reader, ex);
    return error_answer(400, "Expected multipart/form-data");
  }
  fs::path folder;
  std::string name;
  std::string device_folder;
  if (ep == Endpoint::upload) {
    auto path = ex.param("path");
    if (!path) {
      drain(req, reader, ex);
      return error_answer(400, "Missing path");
    }
    PathRefusal refusal{};
    auto r = storage_.resolve(*path, refusal);
    if (!r) {
      drain(req, reader, ex);
      return error_answer(refusal.status, refusal.message);
    }
    std::error_code ec;
    if (!fs::is_directory(r->local, ec)) {
      drain(req, reader, ex);
      return error_answer(404, "Folder not found");
    }
    folder = r->local;
    device_folder = r->device_path;
    name = ex.param("filename").value_or("");
  } else {
    folder = options_.installs_dir;
    name = ex.param("file").value_or("");
  }

  json parts = json::array();
  fs::path temp;
  std::ofstream out;
  bool saving = false, saved = false, write_failed = false;
  std::string part_filename;
  bool read_ok = (*reader)(
      [&](const httplib::MultipartFormData& f) {
        // A new part header ends the part being saved, and saved stops a second "file" part from
        // opening.
        if (saving) {
          out.close();
          saving = false;
          saved = true;
        }
        parts.push_back({{"name", f.name},
                         {"filename", f.filename},
                         {"contentType", f.content_type},
                         {"length", 0}});
        if (f.name == "file" && !saved) {
          // The temporary file sits in the destination folder, so the final rename stays within
          // one directory, and browse hides it by its prefix.
          temp = folder / (kUploadTempPrefix + random_text(12));
          out.open(temp, std::ios::binary | std::ios::trunc);
          // If open fails, reading continues so the body is still consumed and counted; the
          // failure is reported after the read.
          write_failed = !out;
          saving = true;
          part_filename = f.filename;
        }
        return true;
      },
      [&](const char* d, size_t n) {
        if (!parts.empty())
          parts.back()["length"] = parts.back()["length"].get<unsigned long long>() + n;
        if (saving && !write_failed) {
          out.write(d, static_cast<std::streamsize>(n));
          if (!out)
            write_failed = true;
        }
        return true;
      });
  // Closes the last part when the body ends while it is still being saved.
  if (saving) {
    out.close();
    saved = true;
  }
  ex.entry["multipart"] = parts;
  auto discard = [&] {
    std::error_code ec;
    if (!temp.empty())
      fs::remove(temp, ec);
  };
  // Checks run in this order: incomplete body, missing part, write failure, invalid name. Each
  // check after the part is saved removes the temporary file.
  if (!read_ok) {
    discard();
    return error_answer(400, "Incomplete upload body");
  }
  if (!saved)
    return error_answer(400, "Missing part 'file'");
  if (write_failed) {
    discard();
    return error_answer(500, "Cannot write the file");
  }
  if (name.empty())
    name = part_filename;
  if (!is_plain_name(name)) {
    discard();
    return error_answer(400, "Invalid file name");
  }
  std::error_code ec;
  // rename replaces an existing file of the same name.
  fs::rename(temp, folder / name, ec);
  if (ec) {
    discard();
    return error_answer(500, ec.message());
  }
  if (ep == Endpoint::upload)
    return json_answer(200,
                       json{{"success", true},
                            {"path", (device_folder == "/" ? "" : device_folder) + "/" + name}});
  return json_answer(200,
                     json{{"success", true}, {"message", "Installation started"}, {"file", name}});
}

// Control routes bypass handle, so they have no token check, no faults and no log entry.
void Device::register_control(httplib::Server& s) {
  auto reply = [](httplib::Response& res, int status, const json& j) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
  };
  s.Get("/_fake/faults", [this, reply](const httplib::Request&, httplib::Response& res) {
    reply(res, 200, faults_.to_json());
  });
  s.Post("/_fake/faults", [this, reply](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
      return reply(res, 400, json{{"error", "Expected a JSON object"}});
    try {
      faults_.replace(j);
    } catch (const std::exception& e) {
      // An exception from replace is reported as a 400 with its message.
      return reply(res, 400, json{{"error", e.what()}});
    }
    reply(res, 200, faults_.to_json());
  });
  s.Post("/_fake/new-cert", [this, reply](const httplib::Request&, httplib::Response& res) {
    // rotate_certificate is a callback set on the Device. While it is empty, this route answers
    // 500, and otherwise its returned string is sent as the fingerprint.
    if (!rotate_certificate)
      return reply(res, 500, json{{"error", "not available"}});
    reply(res, 200, json{{"fingerprint", rotate_certificate()}});
  });
  s.Post("/_fake/revoke-tokens", [this, reply](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // This clears every token, including those given in options, so every client must pair again.
    tokens_.clear();
    reply(res, 200, json{{"success", true}});
  });
  s.Get("/_fake/state", [this, reply](const httplib::Request&, httplib::Response& res) {
    // A single lock makes all the counts come from the same moment.
    std::lock_guard lock(mu_);
    reply(res, 200,
          json{{"fingerprint", fingerprint_},
               {"tokens", tokens_.size()},
               {"tickets", tickets_.size()},
               {"pinFailures", pin_failures_}});
  });
}

} // namespace fake_device
