// qlm_api_request: the page's one general request to a device. It knows no endpoint; the page
// builds the URL and the body and reads the answer.
#include "device/api_request.hpp"
#include "device/http_client.hpp"
#include "support/unicode_case.hpp"

namespace qlm {

namespace {

HttpMethod method_from_name(const std::string& name) {
  const std::string upper = to_upper_full(name);
  if (upper == "PUT")
    return HttpMethod::put;
  if (upper == "POST")
    return HttpMethod::post;
  if (upper == "DELETE")
    return HttpMethod::del;
  return HttpMethod::get;
}

// The request the arguments describe.
HttpRequest build_request(const ApiRequestArgs& args) {
  HttpRequest request;
  request.method = method_from_name(args.method);
  request.url = args.url;
  if (args.token && !args.token->empty())
    request.bearer(*args.token);
  // Without bodyJson the request has no body and no Content-Type (see HttpRequest::body).
  if (args.body_json)
    request.json(*args.body_json);
  return request;
}

// The body is read (and decoded) before the status is judged, so it can go into the error.
std::string refusal_text(HttpResponse& response) {
  return "HTTP error " + std::to_string(response.head.status) + ": " + response.take_text();
}

// The answer's text, or (as_json_string) that text already written as its JSON string.
Result<std::string> answer(const ApiRequestArgs& args, bool as_json_string) {
  auto client = build_http_client(args.cert_fingerprint.value_or(""));
  if (!client)
    return err(client.error());
  // The client holds the answer within its size limit, and of a refused one only the start.
  const HttpRequest request = build_request(args);
  auto response = as_json_string ? client->send_as_json_string(request) : client->send(request);
  if (!response)
    return err(response.error());
  if (!response->head.success())
    return err(refusal_text(*response));
  return as_json_string ? response->take_json_string() : response->take_text();
}

} // namespace

Result<std::string> qlm_api_request(const ApiRequestArgs& args) {
  return answer(args, false);
}

Result<std::string> qlm_api_request_as_json(const ApiRequestArgs& args) {
  return answer(args, true);
}

} // namespace qlm
