/*
 * Turns the command line into Options and start-up Faults, then fills in the defaults for ports,
 * volumes and the installs folder, checking each folder and making its path canonical. Arguments
 * are read strictly left to right, and a flag that takes a value consumes the next argument.
 * Temporary folders it creates are recorded in made_dirs. It returns -1 after printing help, 2
 * after printing an error, and 0 when the program should go on.
 */
#include "options.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace fake_device {
namespace {

// Printed verbatim for -h or --help; nothing in the program parses this text.
const char* kHelp =
    R"(fake-device: the Android device as the Quillmere companion sees it, for tests and demos.
Serves a folder of this machine as the device's storage over the device's HTTPS API, with a
self-signed certificate, and (when asked) answers LAN discovery.

Usage: fake-device [options]

Serving
  --port N               HTTPS port; repeat for several (default 8444); 0 picks a free port
  --bind ADDR            address to listen on (default 127.0.0.1)
  --root DIR             folder served as the volume /storage/emulated/0 (default: a new empty
                         folder under $TMPDIR, removed at exit)
  --volume PATH=DIR      add a volume: device path PATH served from DIR (repeatable; the first
                         one replaces the default volume unless --root is given too)
  --installs DIR         where /api/install-remote and /api/install-xapk-remote keep the package
                         (default: a new folder under $TMPDIR, removed at exit)
  --pin PIN              the PIN that pairs (default 1234)
  --max-pin-failures N   wrong PINs answered 401 before every attempt is answered 429 (default 3)
  --lockout-seconds N    how long the 429 lasts (default 300)
  --refuse-pairing       answer every pairing 403
  --token T              accept this bearer token without pairing (repeatable)
  --fingerprint-key K    key of the fingerprint in the pairing answer: certFingerprint (default),
                         cert_fingerprint, or none (left out)
  --ticket-ttl-seconds N download tickets expire after N seconds (default 300); each is single-use
  --request-log FILE     append one JSON line per request to FILE (format below)
  --report-socket-options
                         add "socket" to each request log line: the accepted socket as read
                         back from the kernel (format below)
  --keep-alive-requests N
                         answer up to N requests on one connection, then close it (default
                         100); every accepted connection has TCP_NODELAY set, so an answer
                         never waits for the client's delayed acknowledgement
  --die-with-parent      end when the process that started this one ends

Certificate (EC P-256 made at start unless told otherwise)
  --rsa                  make an RSA 2048 key instead
  --expired              make a certificate whose validity ended yesterday
  --cert FILE --key FILE use this PEM certificate and key
  --key FILE             alone: make a new certificate for this PEM key
  --cert-dir DIR         keep cert.pem and key.pem in DIR and reuse them on the next start, as a
                         real device does
  --new-cert             with --cert-dir: make a new certificate on this start (the fault "new
                         certificate on restart")

Discovery (off unless --discovery is given; it only ever answers the sender, never broadcasts)
  --discovery ADDR       answer "QLM_DISCOVER:" on UDP ADDR:8086; use 0.0.0.0 inside a lab
                         namespace to hear broadcasts, 127.0.0.1 for unicast tests
  --discovery-port N     UDP port (default 8086; 0 picks one, reported as "discoveryPort")
  --device-id ID         (default fake-device-1)
  --device-name NAME     (default "Fake Device")
  --tv                   announce a TV
  --announce-port N      API port written in the reply (default: the first HTTPS port)
  --discovery-reply TEXT send TEXT instead of the normal reply (repeatable: one datagram each)

Faults
  --fault ENDPOINT:KEY=VALUE,...   ENDPOINT is a path such as /api/browse, or * for every /api/
                         path. Keys:
      status=N           answer status N with {"error":"Forced status N"}; nothing is done
      delay-ms=N         wait N ms before the answer head
      bytes-per-second=N send the body at this pace
      chunked            send the body chunked, without Content-Length
      drop-after=N       close the connection after N body bytes (the head still declares the
                         full length unless chunked)
      stall-after=N      after N body bytes send nothing more, holding the connection open
                         until the client leaves (at most 120 s)
      charset=NAME       re-encode the body as ISO-8859-1 and say "charset=NAME" (default
                         ISO-8859-1)
      content-type=TYPE  answer this Content-Type
      header-case=CASE   write every header name of the answer in CASE: lower
                         ("content-length") or upper ("CONTENT-LENGTH"); values are unchanged
      times=N            only the next N requests of the endpoint; then it is off
      body=TEXT          answer TEXT as the body (e.g. not JSON); must come last, takes the rest
  --size-delta N         add N (may be negative) to every listed file size
  --loop-folder PATH     the listing of PATH holds PATH itself as a sub-folder
  --omit-name NAME       listed items called NAME come without the "name" key

Control endpoints (same ports, HTTPS, no token; not written to the request log; a POST needs a
body or "Content-Length: 0", e.g. curl -k -d '' https://127.0.0.1:PORT/_fake/new-cert)
  GET  /_fake/faults         the current faults as JSON
  POST /_fake/faults         replace them all: {"endpoints":{"/api/browse":{"status":500,
                             "times":1,"delayMs":0,"bytesPerSecond":0,"chunked":false,
                             "dropAfter":10,"charset":"ISO-8859-1","body":"..","contentType":"..",
                             "headerCase":"lower"}},
                             "sizeDelta":0,"loopFolders":[],"omitNames":[]}
  POST /_fake/new-cert       switch every port to a new certificate; answers {"fingerprint":".."}
                             and prints a new readiness line
  POST /_fake/revoke-tokens  every token issued so far is refused from now on (401)
  GET  /_fake/state          {"fingerprint","tokens","tickets","pinFailures"}

Readiness: once every port accepts connections, one JSON line on standard output, then it runs
until SIGTERM or SIGINT (one that comes before the line ends it without the line):
  {"ports":[8444],"fingerprint":"<64 lowercase hex: SHA-256 of the certificate's DER>",
   "root":"<dir>","installs":"<dir>","pid":N}   (+ "discoveryPort" when discovery is on)

Request log: one JSON object per line, written before the answer is sent:
  time (ms since 1970), port (local), method, path (decoded), target (raw, as sent),
  query ([[name,value],...] decoded by the form rules, in order), authorization,
  contentType, contentLength (header or null), chunked (request body came chunked),
  json (the parsed JSON body or null), body (a non-JSON body, first 4096 bytes, or null),
  multipart ([{name,filename,contentType,length}] or null), status; with
  --report-socket-options also socket ({tcpNoDelay,remotePort}, or null when the connection
  closed before it was read; requests on one connection share remotePort).
  Discovery datagrams log {method:"UDP",from:"ip:port",payload,answered}.

Device API: POST /api/auth {pin} -> {token,certFingerprint}; 401 wrong PIN; 429 locked; 403
refused. Every other /api/ path needs "Authorization: Bearer <token>" (else 401).
GET /api/volumes, GET /api/browse?path=, POST /api/mkdir {path,name}, POST /api/delete {path},
POST /api/rename {path,newName}, POST /api/download-ticket {path} -> {ticket},
GET /api/download?ticket=&path=, POST /api/upload?path=&filename= (multipart part "file"),
POST /api/install-remote?file=, POST /api/install-xapk-remote?file= (multipart part "file").
Paths with ".." or outside every volume are refused with 403.
)";

// Unlike the fault parser, this accepts negatives, which --size-delta needs; any range checks are
// left to the caller. The whole string must be used: "80" gives 80 and "80x" fails. stoll's
// out_of_range is rethrown as invalid_argument with the option named too.
long long number(const std::string& opt, const std::string& v) {
  try {
    size_t used = 0;
    long long n = std::stoll(v, &used);
    if (used != v.size())
      throw std::invalid_argument(v);
    return n;
  } catch (const std::exception&) {
    throw std::invalid_argument(opt + " needs a number, got '" + v + "'");
  }
}

// An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the trailing XXXXXX in place,
// inside the string's own writable buffer, and creates the folder with owner-only permissions. For
// example, "root" gives "/tmp/fake-device-root-" followed by six characters.
std::string make_temp_dir(const char* what) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fake-device-" + what + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("cannot make a folder under $TMPDIR");
  return tmpl;
}

} // namespace

int parse_options(int argc, char** argv, Options& o, Faults& faults) {
  // --root is held here rather than applied at once, because whether it becomes the only default
  // volume or goes before the --volume ones depends on options that may come later.
  std::string root;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      // Fetching the value advances i, so a value is never read again as an option. A value-taking
      // flag at the end of the line throws instead.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc)
          throw std::invalid_argument(a + " needs a value");
        return argv[++i];
      };
      // -1 tells main to exit with 0 without starting anything.
      if (a == "-h" || a == "--help") {
        std::fputs(kHelp, stdout);
        return -1;
      } else if (a == "--port") {
        long long p = number(a, value());
        // 0 is allowed and means a free port is picked when binding.
        if (p < 0 || p > 65535)
          throw std::invalid_argument("--port out of range");
        o.ports.push_back(static_cast<int>(p));
      } else if (a == "--bind")
        o.bind_address = value();
      else if (a == "--root")
        root = value();
      else if (a == "--volume") {
        std::string v = value();
        size_t eq = v.find('=');
        // The npos test comes first, so v[0] is read only on a non-empty string. eq < 2 refuses
        // "/=DIR", so the path has at least one character after its slash.
        if (eq == std::string::npos || v[0] != '/' || eq < 2)
          throw std::invalid_argument("--volume needs /PATH=DIR");
        std::string path = v.substr(0, eq);
        // Trailing slashes are dropped, but a lone "/" stays. The third field is the last path
        // component: "/mnt/usb/=/srv/u" gives path "/mnt/usb", dir "/srv/u" and "usb", while a
        // path of "/" gives "".
        while (path.size() > 1 && path.back() == '/')
          path.pop_back();
        o.volumes.push_back({path, v.substr(eq + 1), path.substr(path.rfind('/') + 1)});
      } else if (a == "--installs")
        o.installs_dir = value();
      else if (a == "--pin")
        o.pin = value();
      else if (a == "--max-pin-failures")
        o.max_pin_failures = static_cast<int>(number(a, value()));
      else if (a == "--lockout-seconds")
        o.lockout_seconds = static_cast<long>(number(a, value()));
      else if (a == "--refuse-pairing")
        o.refuse_pairing = true;
      else if (a == "--token")
        o.tokens.push_back(value());
      else if (a == "--fingerprint-key") {
        o.fingerprint_key = value();
        // The value is stored before it is checked, but the throw ends parsing with code 2, so a
        // bad key is never used.
        if (o.fingerprint_key != "certFingerprint" && o.fingerprint_key != "cert_fingerprint" &&
            o.fingerprint_key != "none")
          throw std::invalid_argument(
              "--fingerprint-key takes certFingerprint, cert_fingerprint or none");
      } else if (a == "--ticket-ttl-seconds")
        o.ticket_ttl_seconds = static_cast<long>(number(a, value()));
      else if (a == "--request-log")
        o.log_file = value();
      else if (a == "--report-socket-options")
        o.socket_reporting = SocketReporting::in_request_log;
      else if (a == "--keep-alive-requests") {
        o.keep_alive_requests = static_cast<long>(number(a, value()));
        // At least one request per connection is required, because the value becomes the server's
        // keep-alive count.
        if (o.keep_alive_requests < 1)
          throw std::invalid_argument("--keep-alive-requests needs at least 1");
      } else if (a == "--die-with-parent")
        o.die_with_parent = true;
      else if (a == "--rsa")
        o.cert.key_kind = KeyKind::rsa_2048;
      else if (a == "--expired")
        o.cert.validity = Validity::expired;
      else if (a == "--cert")
        o.cert.cert_file = value();
      else if (a == "--key")
        o.cert.key_file = value();
      else if (a == "--cert-dir")
        o.cert.cert_dir = value();
      else if (a == "--new-cert")
        o.cert.new_cert = true;
      else if (a == "--discovery") {
        // Giving an address is the only thing that switches discovery on; the other discovery
        // flags alone leave it off.
        o.discovery.enabled = true;
        o.discovery.bind_address = value();
      } else if (a == "--discovery-port")
        o.discovery.port = static_cast<int>(number(a, value()));
      else if (a == "--device-id")
        o.discovery.id = value();
      else if (a == "--device-name")
        o.discovery.name = value();
      else if (a == "--tv")
        o.discovery.tv = true;
      else if (a == "--announce-port")
        o.discovery.announce_port = static_cast<int>(number(a, value()));
      else if (a == "--discovery-reply")
        o.discovery.replies.push_back(value());
      else if (a == "--fault")
        faults.add_spec(value());
      else if (a == "--size-delta")
        faults.listing().size_delta = number(a, value());
      else if (a == "--loop-folder")
        faults.listing().loop_folders.push_back(value());
      else if (a == "--omit-name")
        faults.listing().omit_names.push_back(value());
      else
        throw std::invalid_argument("unknown option " + a + " (see --help)");
    }
    // The default port 8444 is added only when no --port was given, so any --port replaces it
    // rather than adding to it.
    if (o.ports.empty())
      o.ports.push_back(8444);
    // There are three cases. With no volumes, one default volume comes from --root or from a new
    // temporary folder. With volumes and --root, the root volume is put first. With volumes but no
    // --root, only the given volumes exist, so /storage/emulated/0 is served only if it was
    // listed.
    if (o.volumes.empty()) {
      if (root.empty()) {
        root = make_temp_dir("root");
        // Only folders made here are recorded, so a --root folder named by the user is never
        // removed.
        o.made_dirs.push_back(root);
      }
      o.volumes.push_back({"/storage/emulated/0", root, "Internal storage"});
    } else if (!root.empty()) {
      o.volumes.insert(o.volumes.begin(), {"/storage/emulated/0", root, "Internal storage"});
    }
    // Each volume folder must already exist. canonical then makes it absolute, with symlinks and
    // "." or ".." parts resolved.
    for (auto& v : o.volumes) {
      if (!std::filesystem::is_directory(v.dir))
        throw std::invalid_argument("not a folder: " + v.dir);
      v.dir = std::filesystem::canonical(v.dir).string();
    }
    if (o.installs_dir.empty()) {
      o.installs_dir = make_temp_dir("installs");
      o.made_dirs.push_back(o.installs_dir);
    }
    // Unlike a volume folder, the installs folder is created when it is missing, and it must exist
    // before canonical can resolve it.
    std::filesystem::create_directories(o.installs_dir);
    o.installs_dir = std::filesystem::canonical(o.installs_dir).string();
  } catch (const std::exception& e) {
    std::cerr << "fake-device: " << e.what() << "\n";
    return 2;
  }
  return 0;
}

} // namespace fake_device
