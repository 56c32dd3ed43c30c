#include "send.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace fake_device {

std::string to_latin1(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (len == 2 && i + 1 < s.size()) {
      unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    } else {
      out.push_back('?');
    }
    i += std::min(len, s.size() - i);
  }
  return out;
}

namespace {

constexpr size_t kPieceBytes = 64 * 1024;

// Carries an answer's header case from its handler to the last step before the head is
// written; never sent.
constexpr const char* kHeaderCaseMark = "X-Fake-Device-Header-Case";

std::atomic<bool> g_release_held{false};

// The body's bytes, from memory or from a file, handed out in pieces at the chosen pace.
struct BodySource {
  std::string text;
  std::unique_ptr<std::ifstream> file;
  unsigned long long size = 0;
  long bytes_per_second = 0;
  std::optional<long long> drop_after;
  std::optional<long long> stall_after;
  std::chrono::steady_clock::time_point start;
  bool started = false;

  // Writes the next piece at `offset`; false ends the connection (drop, or the client left).
  bool write_piece(size_t offset, httplib::DataSink& sink) {
    if (!started) {
      start = std::chrono::steady_clock::now();
      started = true;
    }
    if (drop_after && static_cast<long long>(offset) >= *drop_after)
      return false;
    if (stall_after && static_cast<long long>(offset) >= *stall_after) {
      // Silent but connected, as a device that hangs mid-answer is: only the client's own
      // stall rule ends this for the client. The bound keeps the thread from being held for
      // good, and shutting down lets it go at once.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!g_release_held.load() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    }
    size_t n = static_cast<size_t>(std::min<unsigned long long>(kPieceBytes, size - offset));
    if (bytes_per_second > 0) {
      // Small pieces keep the pace even; the wait brings the total back to the rate.
      n = std::min<size_t>(n, std::max<long>(1, bytes_per_second / 10));
      double due_s = static_cast<double>(offset) / static_cast<double>(bytes_per_second);
      auto due = start + std::chrono::microseconds(static_cast<long long>(due_s * 1e6));
      std::this_thread::sleep_until(due);
    }
    if (drop_after)
      n = std::min<size_t>(n, static_cast<size_t>(*drop_after - static_cast<long long>(offset)));
    if (stall_after)
      n = std::min<size_t>(n, static_cast<size_t>(*stall_after - static_cast<long long>(offset)));
    std::string buf;
    if (file) {
      buf.resize(n);
      file->seekg(static_cast<std::streamoff>(offset));
      file->read(buf.data(), static_cast<std::streamsize>(n));
      if (file->gcount() != static_cast<std::streamsize>(n))
        return false;
    }
    const char* data = file ? buf.data() : text.data() + offset;
    return sink.write(data, n);
  }
};

} // namespace

void apply_header_case(httplib::Response& res) {
  auto mark = res.headers.find(kHeaderCaseMark);
  if (mark == res.headers.end())
    return;
  const bool upper = mark->second == "upper";
  res.headers.erase(mark);
  httplib::Headers recased;
  for (auto& [name, value] : res.headers) {
    std::string n = name;
    for (char& c : n)
      c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                  : std::tolower(static_cast<unsigned char>(c)));
    recased.emplace(std::move(n), std::move(value));
  }
  res.headers = std::move(recased);
}

void release_held_answers() {
  g_release_held.store(true);
}

void send_answer(httplib::Response& res, Answer a, const std::optional<EndpointFault>& fault) {
  res.status = a.status;
  for (const auto& [k, v] : a.headers)
    res.set_header(k, v);
  if (fault) {
    if (fault->body) {
      a.body = *fault->body;
      a.file.clear();
    }
    if (fault->content_type)
      a.content_type = *fault->content_type;
    if (fault->charset && a.file.empty()) {
      a.body = to_latin1(a.body);
      a.content_type =
          a.content_type.substr(0, a.content_type.find(';')) + "; charset=" + *fault->charset;
    }
    if (fault->header_case != HeaderCase::as_is)
      res.set_header(kHeaderCaseMark, fault->header_case == HeaderCase::upper ? "upper" : "lower");
    if (fault->delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  }
  bool shaped = fault && (fault->bytes_per_second > 0 || fault->chunked || fault->drop_after ||
                          fault->stall_after);
  // An empty file goes out as an empty body with "Content-Length: 0": a content provider of
  // length 0 would leave the length out on a kept-alive connection, so the body would never end.
  if (!shaped && (a.file.empty() || a.file_size == 0)) {
    res.set_content(a.file.empty() ? a.body : std::string(), a.content_type);
    return;
  }
  auto src = std::make_shared<BodySource>();
  if (!a.file.empty()) {
    src->file = std::make_unique<std::ifstream>(a.file, std::ios::binary);
    src->size = a.file_size;
  } else {
    src->text = std::move(a.body);
    src->size = src->text.size();
  }
  if (fault) {
    src->bytes_per_second = fault->bytes_per_second;
    src->drop_after = fault->drop_after;
    src->stall_after = fault->stall_after;
  }
  if (fault && fault->chunked) {
    res.set_chunked_content_provider(a.content_type, [src](size_t offset, httplib::DataSink& sink) {
      if (offset >= src->size) {
        sink.done();
        return true;
      }
      return src->write_piece(offset, sink);
    });
  } else {
    res.set_content_provider(static_cast<size_t>(src->size), a.content_type,
                             [src](size_t offset, size_t, httplib::DataSink& sink) {
                               return src->write_piece(offset, sink);
                             });
  }
}

} // namespace fake_device
