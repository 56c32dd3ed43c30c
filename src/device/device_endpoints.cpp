/*
 * Builds the HTTPS requests for the device's browse, download ticket, download, mkdir and upload
 * endpoints; nothing here sends them. Each builder starts from to_device, which sets the method,
 * the URL and the bearer token. It then adds either query pairs or a compact JSON body.
 * Downloading takes two requests: the ticket request, then the download request carrying that
 * ticket.
 */
#include "device/device_endpoints.hpp"

#include "support/json_write.hpp"
#include "types/records.hpp"

namespace qlm {

namespace {

HttpRequest to_device(HttpMethod method, const std::string& address, const char* endpoint,
                      const std::string& token) {
  HttpRequest request;
  request.method = method;
  request.url = "https://" + address + endpoint;
  request.bearer(token);
  return request;
}

} // namespace

HttpRequest browse_request(const std::string& address, const std::string& token,
                           const std::string& folder) {
  HttpRequest request = to_device(HttpMethod::get, address, "/api/browse", token);
  // The folder goes in the query, not in a body; encoding it is left to HttpRequest.
  request.query = {{"path", folder}};
  return request;
}

HttpRequest download_ticket_request(const std::string& address, const std::string& token,
                                    const std::string& path) {
  Json body = Json::object();
  body["path"] = path;
  HttpRequest request = to_device(HttpMethod::post, address, "/api/download-ticket", token);
  // The path goes in a JSON body here, while the later download request sends the ticket and the
  // path again as query pairs.
  request.json(to_compact_json(body));
  return request;
}

HttpRequest download_request(const std::string& address, const std::string& token,
                             const std::string& ticket, const std::string& path) {
  HttpRequest request = to_device(HttpMethod::get, address, "/api/download", token);
  request.query = {{"ticket", ticket}, {"path", path}};
  return request;
}

HttpRequest mkdir_request(const std::string& address, const std::string& token,
                          const std::string& name, const std::string& parent) {
  Json body = Json::object();
  // The new folder's name and its parent go as two separate fields, "name" and "path".
  body["name"] = name;
  body["path"] = parent;
  HttpRequest request = to_device(HttpMethod::post, address, "/api/mkdir", token);
  request.json(to_compact_json(body));
  return request;
}

HttpRequest upload_request(const std::string& address, const std::string& token,
                           const std::string& folder, const std::string& file_name) {
  HttpRequest request = to_device(HttpMethod::post, address, "/api/upload", token);
  // The target folder and file name both travel as query pairs.
  request.query = {{"path", folder}, {"filename", file_name}};
  return request;
}

} // namespace qlm
