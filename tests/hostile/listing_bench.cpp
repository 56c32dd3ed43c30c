// Not a test: a large folder listing read through the product's client against curl reading
// the same bytes from the same endpoint, each in a child process of its own; prints the median
// time of each over the pairs, the median ratio, and each one's peak RSS (the largest seen).
//
//   qlm-bench-listing [--mib N] [--entries N] [--pairs N] [--rows client,walk,api]
//                     [--shape camera|short|minimal] [--cores SERVER,CLIENT] [--qlm-cmd PATH]
//                     [--names inside|outside] [--curl PATH]
//
// Rows:
//   client  the client alone (this program as the child): the listing read whole and walked into
//           records, as the folder download does it
//   walk    download_folder_from_android through qlm-cmd over a listing whose entries all leave
//           the folder: read, parsed, walked and counted, no file fetched
//   api     qlm_api_request through qlm-cmd: the listing read and printed whole as its answer
// Shapes: "camera" (default) lists a phone's camera folder, about 170 bytes an entry; "short"
// the shortest entries a device would send, about 45 bytes, the most records per byte;
// "minimal" entries with an empty name and path, 22 bytes, each skipped by the download.
// The listing is at least --mib MiB and at least --entries entries. --names inside gives the
// camera listing names the download keeps (the client row then holds every record); by default
// every entry leaves the folder, so the walk row fetches no file. --cores pins the device
// (this process) and every child (curl and ours alike) to one core each, as taskset does.
// Ratio = curl's time / ours: 1 is as fast as curl, 0.5 is half its rate. Each pair runs both,
// taking turns at going first.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "device/http_client.hpp"
#include "device/remote_walk.hpp"
#include "listing.hpp"
#include "tests/http/tls_test_server.hpp"

namespace fs = std::filesystem;
using namespace qlm;

namespace {

struct Sample {
  double seconds = 0;
  std::uint64_t rss_kib = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "qlm-bench-listing: %s\n", what.c_str());
  std::exit(1);
}

// A run's output is checked by its start and its length: the text asked for lies within the first
// MiB, and a program that prints a listing prints at least its bytes. Gathering all of it (a few
// hundred MiB at 1M entries) would weigh on the program that prints its answer at its end, whose
// output is taken in after it has finished, and not on curl, whose output is taken in while it
// still receives.
Sample run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& must_hold, std::uint64_t min_bytes) {
  hostile::ChildLimits limits;
  limits.time_limit = std::chrono::minutes(5);
  limits.address_space_bytes = 0;
  limits.kept_output_bytes = 1 << 20;
  auto outcome = hostile::run_child(argv, env, limits);
  if (outcome.exit_code != 0 || outcome.out.find(must_hold) == std::string::npos ||
      outcome.out_bytes < min_bytes)
    fail(argv[0] + " " + argv[1] + " failed (exit " + std::to_string(outcome.exit_code) + ", " +
         std::to_string(outcome.out_bytes) + " bytes): " + outcome.out.substr(0, 300));
  return {outcome.seconds, outcome.peak_rss_kib};
}

// The child of the "client" row: one listing read and walked into records, the count printed.
int read_listing(const std::string& address, const std::string& folder,
                 const std::string& fingerprint) {
  auto client = build_http_client(fingerprint);
  if (!client)
    fail(client.error());
  RemoteTree tree;
  if (auto walked = collect_remote_files(*client, address, "t", folder, tree); !walked)
    fail(walked.error());
  std::printf("{\"entries\":%zu}\n", tree.listed_files);
  std::fflush(stdout);
  std::_Exit(0); // as qlm-cmd leaves: without freeing what the process holds
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--read-listing")
    return read_listing(argv[2], argv[3], argv[4]);
  // Before anything large is made here: see child_run.hpp.
  hostile::start_child_runner();
  std::size_t mib = 50;
  int pairs = 5;
  std::string qlm_cmd = QLM_CMD_BIN;
  std::string curl = "/usr/bin/curl";
  std::string wanted_rows = "client,walk,api";
  std::string shape = "camera";
  std::size_t min_entries = 0;
  std::string cores;
  auto names = hostile::EntryNames::leave_the_folder;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--mib")
      mib = std::stoul(value);
    else if (flag == "--pairs")
      pairs = std::stoi(value);
    else if (flag == "--qlm-cmd")
      qlm_cmd = value;
    else if (flag == "--curl")
      curl = value;
    else if (flag == "--rows")
      wanted_rows = value;
    else if (flag == "--shape" && (value == "camera" || value == "short" || value == "minimal"))
      shape = value;
    else if (flag == "--names" && (value == "inside" || value == "outside"))
      names =
          value == "inside" ? hostile::EntryNames::inside : hostile::EntryNames::leave_the_folder;
    else if (flag == "--entries")
      min_entries = std::stoul(value);
    else if (flag == "--cores" && value.find(',') != std::string::npos)
      cores = value;
    else
      fail("unknown flag " + flag);
  }

  std::string child_core;
  if (!cores.empty()) {
    // The device's threads inherit this; the children are pinned by taskset.
    const int server_core = std::stoi(cores.substr(0, cores.find(',')));
    child_core = cores.substr(cores.find(',') + 1);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(server_core, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
      fail("cannot pin to core " + std::to_string(server_core));
  }
  auto listing = shape == "short"     ? hostile::short_listing(mib << 20)
                 : shape == "minimal" ? hostile::minimal_listing(mib << 20, min_entries)
                                      : hostile::camera_listing(mib << 20, names, min_entries);
  const std::size_t entries = listing.entries;
  const auto body = std::make_shared<const std::string>(std::move(listing.body));
  auto id = test::make_identity();
  test::TlsTestServer server(id, [&](const test::SeenRequest&) {
    test::Reply r;
    r.headers.emplace_back("Content-Type", "application/json");
    r.shared_body = body; // not copied for each answer: the server's own work stays small
    return r;
  });
  const std::string folder = shape == "camera" ? "/storage/emulated/0/DCIM/Camera" : "/s";
  const std::string url = server.url("/api/browse?path=%2Fstorage%2Femulated%2F0%2FDCIM%2FCamera");
  const fs::path work =
      fs::temp_directory_path() / ("qlm-bench-listing-" + std::to_string(::getpid()));
  fs::create_directories(work / "data");
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (work / "data").string(),
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                                        "no_proxy=*", "NO_PROXY=*"};

  // The client's headers (no User-Agent, no "Expect: 100-continue") and its bearer token.
  const std::vector<std::string> curl_argv = {curl,
                                              "--silent",
                                              "--show-error",
                                              "--fail",
                                              "--insecure",
                                              "--noproxy",
                                              "*",
                                              "-H",
                                              "User-Agent:",
                                              "-H",
                                              "Expect:",
                                              "-H",
                                              "Authorization: Bearer t",
                                              url};
  const nlohmann::json walk_args = {{"remotePath", folder},
                                    {"localParentPath", (work / "into").string()},
                                    {"token", "t"},
                                    {"remoteIp", "127.0.0.1:" + std::to_string(server.port())},
                                    {"certFingerprint", id.fingerprint}};
  const nlohmann::json api_args = {
      {"method", "GET"}, {"url", url}, {"token", "t"}, {"certFingerprint", id.fingerprint}};
  const std::string n = std::to_string(entries);

  struct Row {
    std::string name;
    std::vector<std::string> argv;
    std::string must_hold;
    std::uint64_t min_bytes = 0;
  };
  Row rows[] = {
      {"client",
       {fs::canonical("/proc/self/exe").string(), "--read-listing",
        "127.0.0.1:" + std::to_string(server.port()), folder, id.fingerprint},
       "{\"entries\":" + n + "}"},
      {"walk",
       {qlm_cmd, "download_folder_from_android", walk_args.dump()},
       "Download incomplete: " + n + " of " + n + " files were skipped"},
      {"api",
       {qlm_cmd, "qlm_api_request", api_args.dump()},
       "{\"ok\":\"{\\\"items\\\":[",
       body->size()},
  };

  const auto pinned = [&](std::vector<std::string> argv) {
    if (!child_core.empty())
      argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", child_core});
    return argv;
  };
  const auto curl_run = pinned(curl_argv);
  for (auto& row : rows)
    row.argv = pinned(row.argv);
  const double body_mib = static_cast<double>(body->size()) / (1 << 20);
  if (names == hostile::EntryNames::inside && wanted_rows != "client")
    fail("--names inside is for the client row alone: the walk row would fetch every file");
  std::printf("listing: %s, %zu entries, %.1f MiB%s\n", shape.c_str(), entries, body_mib,
              child_core.empty() ? "" : (", pinned " + cores).c_str());
  std::printf("%-7s %7s | %8s %9s | %8s %9s | %6s %9s\n", "row", "MiB", "curl s", "curl RSS",
              "ours s", "ours RSS", "ratio", "RSS/body");
  for (const auto& row : rows) {
    if (("," + wanted_rows + ",").find("," + row.name + ",") == std::string::npos)
      continue;
    std::vector<double> ratios, ours_s, curl_s;
    std::uint64_t ours_rss = 0, curl_rss = 0;
    for (int p = 0; p < pairs; ++p) {
      fs::remove_all(work / "into");
      fs::create_directories(work / "into");
      Sample c, o;
      if (p % 2 == 0) {
        c = run(curl_run, env, "{\"items\":[", body->size());
        o = run(row.argv, env, row.must_hold, row.min_bytes);
      } else {
        o = run(row.argv, env, row.must_hold, row.min_bytes);
        c = run(curl_run, env, "{\"items\":[", body->size());
      }
      ratios.push_back(c.seconds / o.seconds);
      curl_s.push_back(c.seconds);
      ours_s.push_back(o.seconds);
      curl_rss = std::max(curl_rss, c.rss_kib);
      ours_rss = std::max(ours_rss, o.rss_kib);
    }
    std::printf("%-7s %7.1f | %8.3f %5.1f MiB | %8.3f %5.1f MiB | %6.2f %9.2f\n", row.name.c_str(),
                body_mib, median(curl_s), curl_rss / 1024.0, median(ours_s), ours_rss / 1024.0,
                median(ratios), ours_rss / 1024.0 / body_mib);
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
