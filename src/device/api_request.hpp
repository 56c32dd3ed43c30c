#pragma once
// The command that sends one JSON request to the device's API and gives back the answer's text.
#include <optional>
#include <string>

#include "support/result.hpp"
#include "types/arguments.hpp"

namespace qlm {

struct ApiRequestArgs {
  std::string method;
  std::string url;
  std::optional<std::string> token;
  std::optional<std::string> body_json;
  std::optional<std::string> cert_fingerprint;

  static Result<ApiRequestArgs> read(const Arguments& a) {
    ApiRequestArgs r;
    QLM_TRY_ASSIGN(r.method, a.text("method"));
    QLM_TRY_ASSIGN(r.url, a.text("url"));
    QLM_TRY_ASSIGN(r.token, a.optional_text("token"));
    QLM_TRY_ASSIGN(r.body_json, a.optional_text("bodyJson"));
    QLM_TRY_ASSIGN(r.cert_fingerprint, a.optional_text("certFingerprint"));
    return r;
  }
};

Result<std::string> qlm_api_request(const ApiRequestArgs& args);

// The same command with its answer's text already written as the JSON string the page receives
// (to_json_string of what qlm_api_request gives), escaped while it arrives: a device's whole
// listing is then neither held twice nor gone over again. Failures are the same texts.
Result<std::string> qlm_api_request_as_json(const ApiRequestArgs& args);

} // namespace qlm
