#pragma once
// The device's endpoints that the folder commands call themselves, each request built from the
// device's address ("host" or "host:port") and the pairing token. The page composes the URLs of
// the single transfers and of qlm_api_request on its side.
#include <string>

#include "device/http_client.hpp"

namespace qlm {

// GET /api/browse?path=FOLDER: the listing of one folder.
HttpRequest browse_request(const std::string& address, const std::string& token,
                           const std::string& folder);

// POST /api/download-ticket {"path":PATH}: the ticket that the download of one file presents.
HttpRequest download_ticket_request(const std::string& address, const std::string& token,
                                    const std::string& path);

// GET /api/download?ticket=TICKET&path=PATH: the body of one file.
HttpRequest download_request(const std::string& address, const std::string& token,
                             const std::string& ticket, const std::string& path);

// POST /api/mkdir {"name":NAME,"path":PARENT}: a folder NAME inside PARENT.
HttpRequest mkdir_request(const std::string& address, const std::string& token,
                          const std::string& name, const std::string& parent);

// POST /api/upload?path=FOLDER&filename=NAME: one file into FOLDER; the caller adds its part.
HttpRequest upload_request(const std::string& address, const std::string& token,
                           const std::string& folder, const std::string& file_name);

} // namespace qlm
