#pragma once
// The device's HTTPS API as the companion sees it, over a folder of this machine.
#include "faults.hpp"
#include "options.hpp"
#include "request_log.hpp"
#include "storage.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace fake_device {

// One answer before the faults shape it: a text body or a file streamed from disk.
struct Answer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string file; // when set, the body is this file's bytes
  unsigned long long file_size = 0;
  httplib::Headers headers;
};

class Device {
public:
  Device(const Options& options, Faults& faults, RequestLog& log);

  void register_routes(httplib::Server& server);

  void set_fingerprint(const std::string& fp);
  std::string fingerprint() const;
  // Makes a new certificate for every listener and answers its fingerprint.
  std::function<std::string()> rotate_certificate;

private:
  enum class Endpoint {
    auth,
    volumes,
    browse,
    mkdir,
    del,
    rename,
    download_ticket,
    download,
    upload,
    install,
    install_xapk,
    unknown
  };
  struct Exchange;

  void handle(Endpoint ep, const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader);
  Answer dispatch(Endpoint ep, const httplib::Request& req, const httplib::ContentReader* reader,
                  Exchange& ex);
  bool token_ok(const httplib::Request& req);

  Answer auth(const Exchange& ex);
  Answer volumes();
  Answer browse(const Exchange& ex);
  Answer mkdir(const Exchange& ex);
  Answer remove(const Exchange& ex);
  Answer rename(const Exchange& ex);
  Answer download_ticket(const Exchange& ex);
  Answer download(const Exchange& ex);
  Answer receive_file(Endpoint ep, const httplib::Request& req,
                      const httplib::ContentReader* reader, Exchange& ex);
  void drain(const httplib::Request& req, const httplib::ContentReader* reader, Exchange& ex);

  void register_control(httplib::Server& server);

  const Options& options_;
  Faults& faults_;
  RequestLog& log_;
  Storage storage_;

  mutable std::mutex mu_;
  std::string fingerprint_;
  std::set<std::string> tokens_;
  int pin_failures_ = 0;
  std::chrono::steady_clock::time_point locked_until_{};
  struct Ticket {
    std::string device_path;
    std::chrono::steady_clock::time_point expires;
  };
  std::map<std::string, Ticket> tickets_;
};

std::string random_text(size_t length); // ASCII letters and digits only
std::vector<std::pair<std::string, std::string>> decode_query(const std::string& target);
std::string form_decode(const std::string& s);

} // namespace fake_device
