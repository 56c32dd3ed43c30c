#pragma once
// Puts an answer on the wire, shaped by the endpoint's fault: the wait before the head, a slow
// or chunked body, a connection dropped part way, another body or another charset.
#include "device.hpp"
#include "faults.hpp"

#include <httplib.h>

#include <optional>
#include <string>

namespace fake_device {

void send_answer(httplib::Response& res, Answer answer, const std::optional<EndpointFault>& fault);

// Writes the header names of an answer in the case its fault asked for. Runs once the library
// has added its own headers (Content-Length, Keep-Alive, ...), so that those change too.
void apply_header_case(httplib::Response& res);

// Lets every answer held silent by "stall-after" go, so that the servers can stop: the library
// cannot tell such an answer that its client has left.
void release_held_answers();

// UTF-8 to ISO-8859-1; characters beyond U+00FF become '?'.
std::string to_latin1(const std::string& utf8);

} // namespace fake_device
