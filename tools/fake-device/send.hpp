#pragma once
// Puts an answer on the wire, shaped by the endpoint's fault: the wait before the head, a slow
// or chunked body, a connection dropped part way, another body or another charset.
#include "device.hpp"
#include "faults.hpp"

#include <httplib.h>

#include <optional>

namespace fake_device {

void send_answer(httplib::Response& res, Answer answer, const std::optional<EndpointFault>& fault);

// UTF-8 to ISO-8859-1; characters beyond U+00FF become '?'.
std::string to_latin1(const std::string& utf8);

} // namespace fake_device
