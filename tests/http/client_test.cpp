// The HTTPS client against a local TLS server: pinning, deadlines, streaming and uploads.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <future>
#include <thread>

#include "device/http_client.hpp"
#include "device/pinned_verifier.hpp"
#include "runtime/runtime.hpp"
#include "tls_test_server.hpp"

namespace qlm {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::SeenRequest;
using test::TlsTestServer;

// A reply with only a body set. Status and headers stay at Reply's defaults, which these tests
// treat as a success.
Reply ok_text(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

// Sends a request with only the URL set and returns the client's result unchanged.
Result<HttpResponse> get(HttpClient& client, const std::string& url) {
  HttpRequest request;
  request.url = url;
  return client.send(request);
}

// Seconds elapsed since t, measured on the steady clock so that changes to the system clock cannot
// skew the deadline checks.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The pin accepts only the exact 64-character lowercase hex form of the certificate's fingerprint.
// The uppercase, colon-separated, space-padded and empty forms are each refused, and the error
// repeats the given pin and the real fingerprint.
TEST(PinnedCertVerifier, ExactLowercaseHexOnly) {
  auto id = test::make_identity();
  // A view of the certificate's DER bytes as unsigned char, the form that check_server_certificate
  // takes.
  std::span<const unsigned char> der(reinterpret_cast<const unsigned char*>(id.der.data()),
                                     id.der.size());
  EXPECT_EQ(id.fingerprint.size(), 64u);
  EXPECT_TRUE(PinnedCertVerifier{id.fingerprint}.check_server_certificate(der));
  std::string upper = id.fingerprint;
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string colons;
  // Builds the colon-separated form, e.g. ab:cd:... for a fingerprint beginning abcd. The first
  // pair gets no colon in front.
  for (std::size_t i = 0; i < id.fingerprint.size(); i += 2)
    colons += (i ? ":" : "") + id.fingerprint.substr(i, 2);
  for (const std::string& wrong : {upper, colons, " " + id.fingerprint, std::string()}) {
    auto verdict = PinnedCertVerifier{wrong}.check_server_certificate(der);
    ASSERT_FALSE(verdict) << wrong;
    EXPECT_EQ(verdict.error(),
              "Certificate fingerprint mismatch: expected " + wrong + ", got " + id.fingerprint);
  }
  EXPECT_EQ(PinnedCertVerifier{"ab"}.format_pinned_verifier(),
            "PinnedCertVerifier { expected_fingerprint: \"ab\" }");
}

// The test expects the empty text and the exact lowercase word pinned to mean no pin, with a 5000
// ms deadline on the async form. Any other text, even Pinned or pinned with a leading space, pins
// and gets 10000 ms. The blocking form shows a deadline of 0 in every case.
TEST(ClientFactory, EmptyAndPinnedTextAreUnpinned) {
  struct Case {
    std::string fingerprint;
    bool pinned;
    std::uint64_t deadline_ms;
  } cases[] = {{"", false, 5000},
               {"pinned", false, 5000},
               {"Pinned", true, 10000},
               {" pinned", true, 10000},
               {"ab12", true, 10000}};
  for (const auto& c : cases) {
    auto async = build_http_client(c.fingerprint);
    auto blocking = build_blocking_http_client(c.fingerprint);
    ASSERT_TRUE(async && blocking);
    EXPECT_EQ(async->pinned(), c.pinned) << c.fingerprint;
    EXPECT_EQ(blocking->pinned(), c.pinned) << c.fingerprint;
    EXPECT_EQ(async->limits().deadline_ms, c.deadline_ms) << c.fingerprint;
    EXPECT_EQ(blocking->limits().deadline_ms, 0u) << c.fingerprint;
    // The keepalive settings are checked as the same for every case.
    EXPECT_EQ(async->limits().keepalive_idle_s, 30u);
    EXPECT_EQ(async->limits().keepalive_interval_s, 15u);
  }
}

TEST(Pinning, TalksOnlyToTheCertificateItPins) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest&) { return ok_text("hello"); });
  std::string upper = id.fingerprint;
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = test::make_identity().fingerprint;

  // The right pin and both unpinned forms reach the server. These three requests are the only ones
  // it records for the whole test.
  for (const std::string& fp : {id.fingerprint, std::string(), std::string("pinned")}) {
    auto client = build_http_client(fp);
    ASSERT_TRUE(client);
    auto r = get(*client, server.url("/api/volumes"));
    ASSERT_TRUE(r) << fp << ": " << r.error();
    EXPECT_EQ(r->body, "hello");
  }
  // Every form a command uses: the device request (async send), the upload (blocking client),
  // the download (streamed body). A refused certificate sends nothing and gives no body.
  struct Form {
    const char* name;
    // Factory for the client form under test. The streamed form uses the async factory but reads
    // its answer through stream.
    Result<HttpClient> (*make)(const std::string&);
    bool streamed;
  };
  const Form forms[] = {{"async send", &build_http_client, false},
                        {"blocking send", &build_blocking_http_client, false},
                        {"streamed download", &build_http_client, true}};
  // Three forms times two wrong pins make six attempts, each of which must be refused.
  for (const auto& form : forms) {
    for (const std::string& fp : {other, upper}) {
      SCOPED_TRACE(std::string(form.name) + " pinned to " + fp);
      auto client = form.make(fp);
      ASSERT_TRUE(client);
      std::string error;
      // Counts the body chunks handed to the handler. A refused certificate must leave the count
      // at 0.
      std::size_t chunks = 0;
      if (form.streamed) {
        HttpRequest request;
        request.url = server.url("/api/volumes");
        auto r = client->stream(
            request, [](const HttpHead&) { return true; },
            [&](std::string_view) {
              ++chunks;
              return true;
            });
        ASSERT_FALSE(r);
        error = r.error();
      } else {
        auto r = get(*client, server.url("/api/volumes"));
        ASSERT_FALSE(r);
        error = r.error();
      }
      EXPECT_EQ(error, "error sending request for url (" + server.url("/api/volumes") + ")");
      EXPECT_EQ(chunks, 0u);
      // The mismatch detail is kept on the client as last_tls_error, while the returned error
      // names only the URL.
      EXPECT_EQ(client->last_tls_error(),
                "Certificate fingerprint mismatch: expected " + fp + ", got " + id.fingerprint);
    }
  }
  EXPECT_EQ(server.requests().size(), 3u); // the refused clients never sent their request
}

// With a pin, the test expects an expired certificate whose name is not the loopback address to be
// accepted. The fingerprint decides.
TEST(Pinning, ExpiredSelfIssuedCertificateIsAcceptedWhenPinned) {
  auto id = test::make_identity(test::CertAge::expired, "another-host.example");
  TlsTestServer server(id, [](const SeenRequest&) { return ok_text("ok"); });
  auto client = build_blocking_http_client(id.fingerprint);
  ASSERT_TRUE(client);
  auto r = get(*client, server.url("/"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "ok");
}

TEST(Pinning, ServerWithoutThePinnedKeyIsRefused) {
  auto pinned = test::make_identity();
  auto impostor = test::make_identity();
  // Presents the pinned certificate but signs the handshake with its own key.
  TlsTestServer server(pinned, impostor, [](const SeenRequest&) { return ok_text("stolen"); });
  // The fingerprint matches, but the server signs with a different key. The test expects the
  // connection to fail and nothing to reach the handler.
  auto client = build_http_client(pinned.fingerprint);
  ASSERT_TRUE(client);
  auto r = get(*client, server.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/") + ")");
  EXPECT_TRUE(server.requests().empty());
}

// A URL that does not parse gives the bare text builder error. A parsed URL with a scheme other
// than https gets its URL named in the error.
TEST(Requests, BuilderErrorsNameTheUrlOnlyWhenItParsed) {
  auto client = build_http_client("");
  ASSERT_TRUE(client);
  struct Case {
    std::string url, error;
  } cases[] = {
      {"not a url", "builder error"},
      {"https://", "builder error"},
      {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)"},
      {"mailto:x@y", "builder error for url (mailto:x@y)"},
  };
  for (const auto& c : cases) {
    auto r = get(*client, c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error);
  }
  HttpRequest injected;
  injected.url = "https://127.0.0.1:1/";
  // A token holding a line break would add a header line. The send fails with builder error, not
  // the connection error that port 1 would give, so it is refused while the request is built.
  injected.bearer("tok\r\nX-Evil: 1");
  auto r = client->send(injected);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "builder error");
}

TEST(Requests, FailedSendNamesTheSerialisedUrlAndNoCause) {
  auto client = build_http_client("");
  ASSERT_TRUE(client);
  // Nothing listens on port 1 of the loopback: the connection is refused at once.
  auto refused = get(*client, "HTTPS://127.0.0.1:1/api/../a b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "error sending request for url (https://127.0.0.1:1/a%20b)");
}

TEST(Requests, QueryPairsAreFormEncodedAndRedirectsNotFollowed) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest& req) {
    Reply r;
    if (req.target.starts_with("/moved")) {
      r.status = 302;
      r.headers.emplace_back("Location", "/elsewhere");
      r.body = "go away";
    }
    return r;
  });
  auto client = build_blocking_http_client(id.fingerprint);
  ASSERT_TRUE(client);
  HttpRequest request;
  request.url = server.url("/api/upload?x=1");
  // The pairs are appended after the URL's own x=1, form-encoded: slashes as %2F, the space as +,
  // and the plus as %2B.
  request.query = {{"path", "/storage/emulated/0/My Files"}, {"filename", "a+b"}};
  ASSERT_TRUE(client->send(request));
  HttpRequest moved;
  moved.url = server.url("/moved");
  // The server answers this request with a 302. The client must return that 302 with its body and
  // never request /elsewhere.
  moved.bearer("secret");
  auto r = client->send(moved);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.status, 302);
  EXPECT_EQ(r->body, "go away");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target,
            "/api/upload?x=1&path=%2Fstorage%2Femulated%2F0%2FMy+Files&filename=a%2Bb");
  EXPECT_EQ(seen[1].target, "/moved");
  EXPECT_EQ(server.handshakes(), 1); // one client, one connection for both requests
}

// Two clients against a server that accepts but never answers. They run in parallel, so the test
// takes about 10 s rather than 15. The unpinned client must fail after 5 s and the pinned one
// after 10 s; the upper bounds leave room for a slow machine.
TEST(Deadlines, SilentDeviceFailsAfterFiveSecondsUnpinnedTenPinned) {
  test::SilentServer silent;
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/api/auth";
  auto run = [&](std::string fp) {
    auto start = std::chrono::steady_clock::now();
    auto client = build_http_client(fp);
    auto r = get(*client, url);
    return std::make_pair(r.ok() ? std::string("ok") : r.error(), seconds_since(start));
  };
  auto unpinned = std::async(std::launch::async, run, std::string());
  auto pinned = std::async(std::launch::async, run, test::make_identity().fingerprint);
  auto [u_text, u_secs] = unpinned.get();
  auto [p_text, p_secs] = pinned.get();
  EXPECT_EQ(u_text, "error sending request for url (" + url + ")");
  EXPECT_EQ(p_text, "error sending request for url (" + url + ")");
  EXPECT_GE(u_secs, 4.9);
  EXPECT_LT(u_secs, 8.0);
  EXPECT_GE(p_secs, 9.9);
  EXPECT_LT(p_secs, 14.0);
}

// A 1000 ms overall deadline on the async client. The head and the first 10 bytes arrive, then a 3
// s pause runs past the deadline, and the client reports it as a body decoding error.
TEST(Deadlines, BodyArrivingTooSlowlyIsADecodeErrorWithTheOverallDeadline) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest&) {
    Reply r;
    r.body = std::string(1000, 'x');
    r.body_prefix = 10;
    r.delay_in_body = 3s;
    return r;
  });
  ClientLimits limits = default_limits(ClientForm::async, "");
  limits.deadline_ms = 1000;
  auto client = make_http_client("", ClientForm::async, limits);
  ASSERT_TRUE(client);
  auto r = get(*client, server.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error decoding response body");
}

// Six requests, each delayed 2 s before its head. Finishing under 6 s shows they overlap, and at
// least 1.9 s shows each really waited.
TEST(Concurrency, SixSlowRequestsRunAtOnce) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest&) {
    Reply r;
    r.delay_before_head = 2s;
    r.body = "{\"token\":\"t\"}";
    return r;
  });
  auto start = std::chrono::steady_clock::now();
  // As the pairing race does: six tasks on the run time at the same moment.
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 6; ++i) {
    // The promise is held by shared_ptr so the spawned task keeps it alive after this iteration
    // ends. server is captured by reference; every future is awaited below before server is
    // destroyed.
    auto done = std::make_shared<std::promise<bool>>();
    calls.push_back(done->get_future());
    runtime::spawn("qlm_api_request", [&server, done] {
      auto client = build_http_client("");
      done->set_value(client && get(*client, server.url("/api/auth")).ok());
    });
  }
  for (auto& c : calls)
    EXPECT_TRUE(c.get());
  double secs = seconds_since(start);
  EXPECT_GE(secs, 1.9);
  // The existing comment's 12 s is six requests times 2 s each.
  EXPECT_LT(secs, 6.0); // one after the other would take 12 s
}

// A 300000-byte body must arrive in more than one chunk. Each chunk must come after the head
// handler ran, and the head must carry the full Content-Length.
TEST(Streaming, ChunksArriveAndTheHeadComesFirst) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest&) {
    Reply r;
    r.body = std::string(300000, 'z');
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    return r;
  });
  auto client = build_http_client(id.fingerprint);
  ASSERT_TRUE(client);
  HttpRequest request;
  request.url = server.url("/api/download?ticket=t");
  request.bearer("tok");
  std::optional<HttpHead> head;
  std::string got;
  int chunks = 0;
  auto outcome = client->stream(
      request,
      [&](const HttpHead& h) {
        head = h;
        return true;
      },
      [&](std::string_view c) {
        EXPECT_TRUE(head.has_value());
        got += c;
        ++chunks;
        return true;
      });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->stopped_by_handler);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->content_length, 300000u);
  EXPECT_EQ(got.size(), 300000u);
  EXPECT_GT(chunks, 1);
  // stream sends the bearer token as an Authorization header, just as send does.
  EXPECT_EQ(*server.requests()[0].header("Authorization"), "Bearer tok");
}

// A transfer's body is moved as bulk work: it keeps its share of the processor, but the window's
// threads that wake beside it run first. Seen from inside the transfer, on the thread moving it,
// whatever that thread was doing before.
TEST(Streaming, BodiesDownAndUpMoveUnderTheBatchPolicy) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest&) { return ok_text(std::string(100000, 'z')); });
  auto streaming = build_http_client(id.fingerprint);
  auto blocking = build_blocking_http_client(id.fingerprint);
  ASSERT_TRUE(streaming && blocking);
  // -1 marks that the handler never ran. sched_getscheduler(0) reads the policy of the calling
  // thread.
  int downloading = -1;
  int uploading = -1;
  // Each transfer runs on a new thread that is joined before the next starts, so the policy seen
  // cannot come from the other transfer.
  std::thread([&] {
    HttpRequest request;
    request.url = server.url("/api/download?ticket=t");
    auto down = streaming->stream(
        request, [](const HttpHead&) { return true; },
        [&](std::string_view) {
          downloading = ::sched_getscheduler(0);
          return true;
        });
    EXPECT_TRUE(down) << down.error();
  }).join();
  std::thread([&] {
    MultipartForm form;
    form.file.file_name = "photo.jpg";
    form.file.length = 1000;
    // The reader hands out 1000 bytes of 'u' over as many calls as the buffer size needs,
    // recording the policy on each call. left counts the bytes still owed.
    form.file.read = [&, left = std::size_t{1000}](char* b,
                                                   std::size_t m) mutable -> Result<std::size_t> {
      uploading = ::sched_getscheduler(0);
      const std::size_t n = std::min(m, left);
      std::fill_n(b, n, 'u');
      left -= n;
      return n;
    };
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = server.url("/api/upload");
    auto up = blocking->send_multipart(request, std::move(form));
    EXPECT_TRUE(up) << up.error();
  }).join();
  EXPECT_EQ(downloading, SCHED_BATCH);
  EXPECT_EQ(uploading, SCHED_BATCH);
}

// The overall deadline does not bound a streamed body. A 2.5 s pause outlives the 1 s deadline and
// still completes. A 6 s pause passes the 4 s stall limit and fails after only the first 10 bytes.
TEST(Streaming, SlowBodyOutlivesTheDeadlineButAStallFails) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest& req) {
    Reply r;
    r.body = std::string(100, 'y');
    r.body_prefix = 10;
    r.delay_in_body = req.target == "/slow" ? 2500ms : 6000ms;
    return r;
  });
  ClientLimits limits = default_limits(ClientForm::async, "");
  limits.deadline_ms = 1000;
  limits.body_stall_ms = 4000;
  auto client = make_http_client("", ClientForm::async, limits);
  ASSERT_TRUE(client);
  std::string got;
  auto collect = [&](std::string_view c) {
    got += c;
    return true;
  };
  HttpRequest slow;
  slow.url = server.url("/slow");
  // An empty head handler is accepted, and the body is read without one.
  auto ok = client->stream(slow, {}, collect);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(got.size(), 100u);

  HttpRequest stalled;
  stalled.url = server.url("/stalled");
  got.clear();
  auto failed = client->stream(stalled, {}, collect);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "error decoding response body");
  EXPECT_EQ(got.size(), 10u);
}

// A handler returning false ends the transfer without an error. At the head, refusing the 404
// gives stopped_by_handler along with the head itself. Returning false at the first chunk gives
// the same flag.
TEST(Streaming, HandlersStopTheTransfer) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest&) {
    Reply r;
    r.status = 404;
    r.body = std::string(200000, 'n');
    return r;
  });
  auto client = build_http_client("");
  ASSERT_TRUE(client);
  HttpRequest request;
  request.url = server.url("/");
  auto at_head = client->stream(request, [](const HttpHead& h) { return h.success(); }, {});
  ASSERT_TRUE(at_head);
  EXPECT_TRUE(at_head->stopped_by_handler);
  EXPECT_EQ(at_head->head.status, 404);
  auto at_chunk = client->stream(request, {}, [](std::string_view) { return false; });
  ASSERT_TRUE(at_chunk);
  EXPECT_TRUE(at_chunk->stopped_by_handler);
}

// A read callback over a string. Each call copies up to max bytes from pos and returns 0 at the
// end of data. Once pos reaches fail_at it fails with an I/O error. For example, with 100000 bytes
// and fail_at 70000, reads stop at 70000 and the next call fails.
struct StringSource {
  std::string data;
  std::size_t pos = 0;
  std::size_t fail_at = std::string::npos;
  Result<std::size_t> operator()(char* buf, std::size_t max) {
    if (pos >= fail_at)
      return err("Input/output error (os error 5)");
    // The three-way min keeps a read from passing either the end of data or fail_at. With fail_at
    // left at npos, it never limits a read.
    std::size_t n = std::min({max, data.size() - pos, fail_at - pos});
    std::copy_n(data.data() + pos, n, buf);
    pos += n;
    return n;
  }
};

// The declared length means the upload must carry Content-Length, with no chunked encoding and no
// Expect header. The file bytes must appear whole after the part's headers.
TEST(Uploads, MultipartWithDeclaredLengthNeverChunked) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest&) {
    Reply r;
    r.status = 201;
    r.body = "stored";
    return r;
  });
  auto client = build_blocking_http_client(id.fingerprint);
  ASSERT_TRUE(client);
  // Held by shared_ptr because the read callback is copied into the form; every copy shares one
  // position.
  auto source = std::make_shared<StringSource>();
  // 200000 bytes cycling through a to z, so a dropped or repeated span would show up in the body
  // comparison.
  for (int i = 0; i < 200000; ++i)
    source->data += static_cast<char>('a' + i % 26);
  MultipartForm form;
  form.file.file_name = "photo.jpg";
  form.file.length = source->data.size();
  form.file.read = [source](char* b, std::size_t m) { return (*source)(b, m); };
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = server.url("/api/upload");
  request.query = {{"path", "/sdcard"}, {"filename", "photo.jpg"}};
  request.bearer("tok");
  auto r = client->send_multipart(request, std::move(form));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->head.status, 201);
  EXPECT_EQ(r->text(), "stored");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("Transfer-Encoding"), nullptr);
  EXPECT_EQ(seen.header("Expect"), nullptr);
  ASSERT_NE(seen.header("Content-Length"), nullptr);
  EXPECT_EQ(std::stoul(*seen.header("Content-Length")), seen.body.size());
  EXPECT_TRUE(seen.header("Content-Type")->starts_with("multipart/form-data; boundary="));
  EXPECT_NE(
      seen.body.find("Content-Disposition: form-data; name=\"file\"; filename=\"photo.jpg\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     source->data + "\r\n"),
      std::string::npos);
}

// A reader error at the very start or partway through, and a file shorter than its declared
// length, each fail the upload as a failed send naming the URL.
TEST(Uploads, ReaderFailureOrShortFileIsAFailedSend) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest&) { return ok_text("x"); });
  auto client = build_blocking_http_client("");
  ASSERT_TRUE(client);
  for (std::size_t fail_at : {std::size_t{0}, std::size_t{70000}}) {
    auto source = std::make_shared<StringSource>();
    source->data = std::string(100000, 'q');
    source->fail_at = fail_at;
    MultipartForm form;
    form.file.file_name = "f.bin";
    form.file.length = 100000;
    form.file.read = [source](char* b, std::size_t m) { return (*source)(b, m); };
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = server.url("/api/upload");
    auto r = client->send_multipart(request, std::move(form));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/api/upload") + ")");
  }
  auto short_source = std::make_shared<StringSource>();
  // 9 bytes against a declared 1000. The reader returns 0 once they are used up.
  short_source->data = "only this";
  MultipartForm form;
  form.file.file_name = "f.bin";
  form.file.length = 1000;
  form.file.read = [short_source](char* b, std::size_t m) { return (*short_source)(b, m); };
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = server.url("/api/upload");
  auto r = client->send_multipart(request, std::move(form));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/api/upload") + ")");
}

// An upload is timed only while its body moves. A 2.5 s wait for the answer passes the 1.5 s stall
// limit without failing. A body that stops moving fails.
TEST(Uploads, BodyThatStopsMovingFailsButASlowAnswerDoesNot) {
  auto id = test::make_identity();
  TlsTestServer server(id, [](const SeenRequest&) {
    Reply r;
    r.delay_before_head = 2500ms; // longer than the stall limit below: the answer wait is unbounded
    r.body = "done";
    return r;
  });
  ClientLimits limits = default_limits(ClientForm::blocking, "");
  limits.upload_stall_ms = 1500;
  auto client = make_http_client("", ClientForm::blocking, limits);
  ASSERT_TRUE(client);
  auto make_form = [](std::size_t length) {
    MultipartForm form;
    form.file.file_name = "f.bin";
    form.file.length = length;
    // The count sent is shared by every copy of the callback, so the reader stops exactly at
    // length.
    auto sent = std::make_shared<std::size_t>(0);
    form.file.read = [sent, length](char* b, std::size_t m) -> Result<std::size_t> {
      std::size_t n = std::min<std::size_t>(m, length - *sent);
      std::fill_n(b, n, 'u');
      *sent += n;
      return n;
    };
    return form;
  };
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = server.url("/api/upload");
  auto slow_answer = client->send_multipart(request, make_form(50000));
  ASSERT_TRUE(slow_answer) << slow_answer.error();
  EXPECT_EQ(slow_answer->body, "done");

  // A device that stops reading: once the socket buffers are full nothing moves any more.
  server.stop_reading_bodies = true;
  auto start = std::chrono::steady_clock::now();
  // 256 MiB, far more than socket buffers hold, so the upload must stall once the server stops
  // reading. Ending under 30 s shows the stall limit ended it, not the full length.
  auto stalled = client->send_multipart(request, make_form(std::size_t{256} << 20));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "error sending request for url (" + server.url("/api/upload") + ")");
  EXPECT_LT(seconds_since(start), 30.0);
}

// A client whose whole answers stop at 1 MiB: the same rule as the product's 256 MiB, cheaper.
Result<HttpClient> client_with_limit(std::uint64_t limit_bytes) {
  ClientLimits limits = default_limits(ClientForm::async, "");
  limits.whole_answer_limit_bytes = limit_bytes;
  return make_http_client("", ClientForm::async, limits);
}

// Polls every 20 ms until the server has counted count ended endless bodies or seconds have
// passed. It then reports whether the count was reached; the final check also catches a body that
// ended during the last sleep.
bool ended_within_seconds(const TlsTestServer& server, int count, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  while (server.endless_bodies_ended() < count && seconds_since(start) < seconds)
    std::this_thread::sleep_for(20ms);
  return server.endless_bodies_ended() >= count;
}

// Refused answers, status 503 here, keep their body up to kRefusedBodyLimitBytes. The body must
// never exceed that, the extent must say truncated when more arrived, and the text must end in "
// (truncated)".
TEST(AnswerLimits, ARefusedBodyIsKeptUpTo64KiBThenTheReadingStops) {
  constexpr std::size_t kLimit = kRefusedBodyLimitBytes;
  // One byte short of the limit, so a two-byte character placed after it straddles the cut.
  const std::string a_run(kLimit - 1, 'a');
  struct Case {
    const char* what;
    std::string content_type, body, endless;
    std::string want_text;
    BodyExtent want_extent;
  } cases[] = {
      {"short", "text/plain", "denied", "", "denied", BodyExtent::whole},
      {"exactly the limit", "text/plain", std::string(kLimit, 'x'), "", std::string(kLimit, 'x'),
       BodyExtent::whole},
      {"one byte over", "text/plain", std::string(kLimit + 1, 'x'), "",
       std::string(kLimit, 'x') + " (truncated)", BodyExtent::truncated},
      {"without end", "text/plain", "", "0123456789", "", BodyExtent::truncated},
      // A character cut in two at the limit is left out rather than shown as U+FFFD.
      {"UTF-8 character across the cut", "text/plain; charset=utf-8", a_run + "\xC3\xA9 tail", "",
       a_run + " (truncated)", BodyExtent::truncated},
      {"Latin-1 is decoded up to the cut", "text/plain; charset=ISO-8859-1", a_run + "\xE9 tail",
       "", a_run + "\xC3\xA9 (truncated)", BodyExtent::truncated},
  };
  // An endless case expects its repeating pattern cut at the limit. The stream grows one pattern
  // at a time until it reaches kLimit, then substr keeps exactly kLimit bytes.
  for (auto& c : cases) {
    if (!c.endless.empty()) {
      std::string stream;
      while (stream.size() < kLimit)
        stream += c.endless;
      c.want_text = stream.substr(0, kLimit) + " (truncated)";
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto id = test::make_identity();
    // c is captured by reference. The server is destroyed at the end of each iteration, before c
    // moves on.
    TlsTestServer server(id, [&c](const SeenRequest&) {
      Reply r;
      r.status = 503;
      r.headers.emplace_back("Content-Type", c.content_type);
      r.body = c.body;
      r.endless = c.endless;
      return r;
    });
    auto client = build_blocking_http_client(id.fingerprint);
    ASSERT_TRUE(client);
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = server.url("/api/upload");
    // Both forms that read an answer whole keep the same part of a refused one.
    MultipartForm form;
    // Declares a 4-byte file and hands over those 4 bytes on a read.
    form.file.length = 4;
    form.file.read = [](char* b, std::size_t) -> Result<std::size_t> {
      std::copy_n("data", 4, b);
      return std::size_t{4};
    };
    auto sent = client->send(request);
    ASSERT_TRUE(sent) << sent.error();
    auto uploaded = client->send_multipart(request, std::move(form));
    ASSERT_TRUE(uploaded) << uploaded.error();
    // The same checks run on the plain send and on the upload.
    for (const auto* r : {&*sent, &*uploaded}) {
      EXPECT_EQ(r->head.status, 503);
      EXPECT_LE(r->body.size(), kLimit);
      EXPECT_EQ(r->extent, c.want_extent);
      EXPECT_EQ(r->text(), c.want_text);
    }
    if (!c.endless.empty()) {
      // Both requests had endless bodies, so two must end within 5 s. Fewer than 64 MiB sent shows
      // the client stopped reading rather than draining the stream.
      EXPECT_TRUE(ended_within_seconds(server, 2, 5)) << "the endless bodies were read on";
      EXPECT_LT(server.endless_bytes_sent(), std::uint64_t{64} << 20);
    }
  }
}

TEST(AnswerLimits, AWholeAnswerPastTheLimitFailsAndTheReadingStops) {
  // 1 MiB, so the limit is reached cheaply.
  constexpr std::uint64_t kLimit = 1 << 20;
  const std::string too_large = "The device's answer is larger than the 1 MiB limit; reading "
                                "stopped there";
  struct Case {
    const char* what;
    std::size_t body_bytes;
    bool stated_length; // the answer states its Content-Length
    std::string endless;
    std::optional<std::string> want_error;
  } cases[] = {
      {"exactly the limit", kLimit, true, "", std::nullopt},
      {"exactly the limit, no stated length", kLimit, false, "", std::nullopt},
      {"one byte over", kLimit + 1, true, "", too_large},
      {"one byte over, no stated length", kLimit + 1, false, "", too_large},
      {"without end", 0, false, "{\"name\":\"x\"},", too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto id = test::make_identity();
    TlsTestServer server(id, [&c](const SeenRequest&) {
      Reply r;
      r.body = std::string(c.body_bytes, 'j');
      r.omit_content_length = !c.stated_length;
      r.endless = c.endless;
      return r;
    });
    auto client = client_with_limit(kLimit);
    ASSERT_TRUE(client);
    auto answer = get(*client, server.url("/api/browse"));
    // Exactly the limit passes, with or without a stated length, and the body arrives whole.
    if (!c.want_error) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->body.size(), c.body_bytes);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), *c.want_error);
    if (!c.endless.empty()) {
      EXPECT_TRUE(ended_within_seconds(server, 1, 5));
    }
  }

  // A stated length past the limit fails on the head: next to nothing of the body is read.
  auto id = test::make_identity();
  // A head stating 2^40 bytes must fail from the head alone. The server then sends endlessly, and
  // fewer than 16 MiB sent shows the body was hardly read.
  TlsTestServer server(id, [](const SeenRequest&) {
    Reply r;
    r.headers.emplace_back("Content-Length", std::to_string(std::uint64_t{1} << 40));
    r.endless = std::string(64 * 1024, 'j');
    return r;
  });
  auto client = client_with_limit(kLimit);
  ASSERT_TRUE(client);
  auto answer = get(*client, server.url("/api/browse"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), too_large);
  EXPECT_TRUE(ended_within_seconds(server, 1, 5));
  EXPECT_LT(server.endless_bytes_sent(), std::uint64_t{16} << 20);

  // The limit is shown in the text: the product's limit as 256 MiB, and a count such as 1000 as
  // bytes.
  EXPECT_EQ(answer_too_large_text(kWholeAnswerLimitBytes),
            "The device's answer is larger than the 256 MiB limit; reading stopped there");
  EXPECT_EQ(answer_too_large_text(1000),
            "The device's answer is larger than the 1000 bytes limit; reading stopped there");
}

// take_text must give exactly what text() gives and leave the body empty. The cases cover default
// UTF-8, a named charset, byte-order marks, invalid and cut-off UTF-8, Latin-1, UTF-16 found by
// its mark, and an unknown charset.
TEST(AnswerLimits, TakenTextIsTheTextAndLeavesTheBodyEmpty) {
  struct Case {
    const char* what;
    std::optional<std::string> content_type;
    std::string body;
  } cases[] = {
      {"UTF-8 by default", std::nullopt, "{\"name\":\"Caf\xC3\xA9\"}"},
      {"UTF-8 named", "application/json; charset=utf-8", "{\"a\":1}"},
      {"byte-order mark", "application/json", "\xEF\xBB\xBF{\"a\":1}"},
      {"invalid UTF-8", "application/json", "{\"a\":\"\xC3\x28\xFF\"}"},
      {"a character cut at the end", std::nullopt, "abc\xE2\x82"},
      {"Latin-1", "text/plain; charset=latin1", "Ren\xE9"},
      {"UTF-16 by its mark", std::nullopt,
       std::string("\xFF\xFE"
                   "a\0b\0",
                   6)},
      {"unknown charset reads as UTF-8", "text/plain; charset=klingon", "ok\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResponse r;
    r.head.status = 200;
    r.head.content_type = c.content_type;
    r.body = c.body;
    // text() is read first, before take_text empties the body.
    const std::string want = r.text();
    EXPECT_EQ(r.take_text(), want);
    EXPECT_TRUE(r.body.empty());
  }
}

// Known codes get their standard reason phrase. An unregistered one, such as 299, gets a
// placeholder.
TEST(Status, CanonicalReasons) {
  EXPECT_EQ(status_display(401), "401 Unauthorized");
  EXPECT_EQ(status_display(500), "500 Internal Server Error");
  EXPECT_EQ(status_display(299), "299 <unknown status code>");
}

} // namespace
} // namespace qlm
