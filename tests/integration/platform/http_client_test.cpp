// The HTTP client against a loopback server: size caps, redirects, forms,
// refused headers and replies that break off.
#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "https_server_fake.h"

namespace {

using namespace voxtari;
using platform::HttpRequest;

// Runs the client's requests against a real HTTP server on a thread of this process and checks
// both ends: what the caller gets back, and what the server recorded. Each handler records its
// request and then answers, and the tests read a copy of the record under the same lock. The
// fixture builds a new server for every test, so the counts of requests start from zero. A
// recurring distinction is between a request that yields no reply at all, which is an error
// result, and a transfer that ends early, which is a reply with its transfer_error filled in.
struct SeenPart {
  std::string name, filename, content_type, content;
};

// One request as the server saw it. A header that was not sent is recorded as an empty string,
// which is what the tests compare with.
struct SeenRequest {
  std::string method, path, expect, custom, authorization, cookie, plain;
  std::vector<SeenPart> parts;
};

// Handlers run on the server's threads while the test runs on its own, so requests_ is touched
// only under mutex_. The handlers hold `this`, so the object has to stay where it was built.
class LoopbackServer {
 public:
  LoopbackServer() {
    // The number in the path is the size of the body: /sized/5 answers "xxxxx". httplib sends HEAD
    // requests to Get handlers too, which the head_only test relies on.
    server_.Get(R"(/sized/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Recorded before the answer is filled in, so a client that has its reply can count on
      // finding its request in the list.
      record(req, {});
      res.set_header("X-Reply", "sized");
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    server_.Get(R"(/redirect-to/(\d+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  record(req, {});
                  // The same host with another port, which makes it another origin.
                  res.set_redirect("http://127.0.0.1:" + req.matches[1].str() + "/sized/3");
                });
    server_.Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
      record(req, {});
      res.set_redirect("/sized/5");
    });
    server_.Get("/redirect-to-file", [this](const httplib::Request& req, httplib::Response& res) {
      record(req, {});
      res.set_redirect("file:///etc/hostname");
    });
    // Promises 1000 bytes, sends 100 and hangs up.
    server_.Get("/cut", [this](const httplib::Request& req, httplib::Response& res) {
      record(req, {});
      res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write(std::string(100, 'y').data(), 100);
        // Returning false makes the server give up on the body, so the client misses 900 of the
        // bytes that Content-Length announced.
        return false;
      });
    });
    server_.Post("/form", [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
      std::vector<SeenPart> parts;
      // The first callback opens a part and the second may run several times for it, so data is
      // appended to the newest part. A part without data still leaves an entry with empty content.
      reader(
          [&](const httplib::MultipartFormData& header) {
            parts.push_back({header.name, header.filename, header.content_type, {}});
            return true;
          },
          [&](const char* data, size_t length) {
            parts.back().content.append(data, length);
            return true;
          });
      record(req, std::move(parts));
      res.status = 201;
      res.set_content("made", "text/plain; charset=utf-8");
    });
    // Bound before the thread starts, so that port_ is settled before anyone calls url(). The
    // system picks a free port, which lets tests run side by side.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The constructor then waits until the server runs, so that neither a test's first request nor
    // the destructor's stop() comes before the server is listening.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    // Stopping makes the listening call return; the thread must be joined before the members its
    // handlers use are destroyed.
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Gives a copy, so a test can go through it without the lock while the server keeps recording.
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void record(const httplib::Request& req, std::vector<SeenPart> parts) {
    std::lock_guard lock(mutex_);
    // Filled in by position, so the order here must follow the fields of SeenRequest.
    requests_.push_back({req.method, req.path, req.get_header_value("Expect"),
                         req.get_header_value("X-Custom"), req.get_header_value("Authorization"),
                         req.get_header_value("Cookie"), req.get_header_value("X-Plain"),
                         std::move(parts)});
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
};

class HttpClient : public testing::Test {
 protected:
  void SetUp() override {
    // Loopback requests must go straight out.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
  }

  // The starting point for most requests, forms included: the method is not set here, and a
  // request that is given form parts goes out as a POST.
  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = server.url(path);
    request.limits.connect_timeout = std::chrono::seconds(5);
    request.limits.stall_timeout = std::chrono::seconds(10);
    return request;
  }

  LoopbackServer server;
};

TEST_F(HttpClient, ABodyAtTheCapIsWholeAndOneByteMoreBreaksOff) {
  const struct {
    // The cap is inclusive, and a cap of 0 allows only an empty body; it does not mean "no limit".
    size_t cap, size;
    bool whole;
  } cases[] = {
      {10, 10, true},
      {10, 11, false},
      {0, 0, true},
      {0, 1, false},
      // Over several deliveries of the client, where a running total matters.
      {size_t{1} << 20, size_t{1} << 20, true},
      {size_t{1} << 20, (size_t{1} << 20) + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap << " size " << c.size);
    HttpRequest request = get("/sized/" + std::to_string(c.size));
    request.limits.max_body_bytes = c.cap;
    auto reply = platform::http_request(request);
    // Going over the cap still gives a reply. The status has arrived by then, and only
    // transfer_error tells that the body is incomplete.
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    if (c.whole) {
      EXPECT_EQ(reply->transfer_error, "");
      EXPECT_EQ(reply->body, std::string(c.size, 'x'));
      EXPECT_EQ(reply->content_type, "text/plain");
    } else {
      EXPECT_EQ(reply->transfer_error,
                "the reply is longer than " + std::to_string(c.cap) + " bytes");
      // How much of the body is kept is left open, as long as it is not more than the cap.
      EXPECT_LE(reply->body.size(), c.cap);
    }
  }
}

TEST_F(HttpClient, ARedirectIsFollowedOnlyWhenAskedAndOnlyToTheWeb) {
  HttpRequest request = get("/redirect");
  auto reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  // Without follow_redirects the 302 itself is the reply, and the target is never asked for.
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(server.requests().size(), 1u);

  request.follow_redirects = true;
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "xxxxx");
  EXPECT_EQ(server.requests().back().path, "/sized/5");

  request = get("/redirect-to-file");
  request.follow_redirects = true;
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_NE(reply->transfer_error.find("Unsupported protocol"), std::string::npos)
      << reply->transfer_error;
  EXPECT_EQ(reply->body.find("x"), std::string::npos);
}

TEST_F(HttpClient, AReplyThatBreaksOffKeepsItsStatusAndWhatArrived) {
  auto reply = platform::http_request(get("/cut"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_FALSE(reply->transfer_error.empty());
  EXPECT_EQ(reply->body, std::string(100, 'y'));
}

TEST_F(HttpClient, AFormArrivesPartByPartWithItsBytesIntact) {
  std::string big(3 << 20, '\0');
  // 3 MiB of a pattern that repeats every 251 bytes. That period does not divide the usual
  // power-of-two buffer sizes, so a lost or swapped block would show. The values run from 0 to 250
  // and so include NUL, CR and LF.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  HttpRequest request = get("/form");
  request.headers = {{"X-Custom", "yes"}};
  // Besides the large file, an empty part must not vanish, and text with a line break followed by
  // "--" must not be taken for a part boundary.
  request.form = {{"file", big, "audio.wav", "audio/wav"},
                  {"empty", "", "", ""},
                  {"text", "テスト\r\n--x", "", ""}};
  auto reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "made");
  EXPECT_EQ(reply->content_type, "text/plain; charset=utf-8");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].custom, "yes");
  // No waiting for "100 Continue", which some servers never send.
  EXPECT_EQ(seen[0].expect, "");
  ASSERT_EQ(seen[0].parts.size(), 3u);
  EXPECT_EQ(seen[0].parts[0].name, "file");
  EXPECT_EQ(seen[0].parts[0].filename, "audio.wav");
  EXPECT_EQ(seen[0].parts[0].content_type, "audio/wav");
  // Compared inside EXPECT_TRUE so that a failure does not print 3 MiB twice.
  EXPECT_TRUE(seen[0].parts[0].content == big);
  EXPECT_EQ(seen[0].parts[1].name, "empty");
  EXPECT_EQ(seen[0].parts[1].content, "");
  EXPECT_EQ(seen[0].parts[2].content, "テスト\r\n--x");
}

TEST_F(HttpClient, HeadersThatWouldSplitTheRequestAreRefusedBeforeAnythingIsSent) {
  // Bad values and bad names both count: a line break, a NUL, the DEL character, a line break
  // within a name, and an empty name. The value with the NUL is given its length of 3, as it would
  // otherwise end after the "a".
  const struct {
    platform::HttpHeader header;
    std::string error;
  } cases[] = {
      {{"Authorization", "Bearer k\r\nX-Injected: 1"},
       "failed to build the request: invalid value for the Authorization header"},
      {{"X-Custom", std::string("a\0b", 3)},
       "failed to build the request: invalid value for the X-Custom header"},
      {{"X-Custom", "a\x7f"}, "failed to build the request: invalid value for the X-Custom header"},
      {{"X-Bad: 1\r\nX", "v"},
       "failed to build the request: invalid header name \"X-Bad: 1\r\nX\""},
      {{"", "v"}, "failed to build the request: invalid header name \"\""},
  };
  for (const auto& c : cases) {
    HttpRequest request = get("/sized/1");
    // A valid header goes first, to show that one bad header refuses the whole request.
    request.headers = {{"Accept", "*/*"}, c.header};
    auto reply = platform::http_request(request);
    // Here there is no reply at all, unlike a transfer that breaks off later.
    ASSERT_FALSE(reply) << c.error;
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClient, ABodySinkTakesTheBodyPieceByPieceAndItsFailureBreaksTheTransferOff) {
  HttpRequest request = get("/sized/300000");
  std::string taken;
  request.body_sink = [&taken](std::string_view piece) -> Result<void> {
    taken += piece;
    return {};
  };
  auto reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->transfer_error, "");
  // With a sink set the bytes go there alone, and the reply's body stays empty.
  EXPECT_EQ(reply->body, "");
  EXPECT_EQ(taken, std::string(300000, 'x'));

  // The cap counts what went to the sink.
  request.limits.max_body_bytes = 1000;
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->transfer_error, "the reply is longer than 1000 bytes");

  request = get("/sized/300000");
  // The sink's own error text must come back unchanged as the transfer_error.
  request.body_sink = [](std::string_view) -> Result<void> { return failure("disk full"); };
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->transfer_error, "disk full");
}

TEST_F(HttpClient, OnceOnHttpsARedirectStaysOnHttps) {
  fakes::HttpsServerFake tls;
  tls.serve("/file", "secret bytes");
  tls.redirect("/to-https", tls.url("/file"));
  tls.redirect("/to-http", server.url("/sized/5"));
  HttpRequest request;
  request.follow_redirects = true;
  request.limits.connect_timeout = std::chrono::seconds(5);
  request.ca_file = tls.ca_file();

  request.url = tls.url("/to-https");
  auto reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->transfer_error, "");
  EXPECT_EQ(reply->body, "secret bytes");

  request.url = tls.url("/to-http");
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  // The last status received stays, since the next hop never began; the plain server's empty
  // record below confirms that.
  EXPECT_EQ(reply->status, 302);
  EXPECT_NE(reply->transfer_error.find("Unsupported protocol"), std::string::npos)
      << reply->transfer_error;
  EXPECT_TRUE(server.requests().empty());

  // The test's authority is trusted only where it is named.
  request.url = tls.url("/file");
  request.ca_file.clear();
  // Without the CA file the certificate cannot be verified, so no reply arrives and the result is
  // an error, not a transfer_error.
  EXPECT_FALSE(platform::http_request(request));
}

// Each test runs in a process of its own, so this is the process's first use
// of the client, from many threads at once.
TEST_F(HttpClient, AHeadGivesTheStatusAndHeadersWithoutABody) {
  HttpRequest request = get("/sized/50");
  request.head_only = true;
  auto reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body.empty());
  EXPECT_TRUE(reply->transfer_error.empty()) << reply->transfer_error;
  // Asked for in lower case although the server sends "X-Reply": header names match whatever their
  // case.
  EXPECT_EQ(platform::find_header(reply->headers, "x-reply"), "sized");
  // The size the body would have had, although none is sent.
  EXPECT_EQ(platform::find_header(reply->headers, "Content-Length"), "50");
  EXPECT_FALSE(platform::find_header(reply->headers, "X-Absent"));
  EXPECT_EQ(server.requests().back().method, "HEAD");
}

TEST_F(HttpClient, TheHeadCallbackSeesTheFinalReplyBeforeItsBodyAndMayRefuseIt) {
  HttpRequest request = get("/redirect");
  request.follow_redirects = true;
  std::vector<std::string> events;
  request.on_head = [&](long status, const std::vector<platform::HttpHeader>& headers) {
    // The redirect's reply has no X-Reply, so had the callback seen it, "302 -" would stand in the
    // list.
    events.push_back(std::to_string(status) + " " +
                     platform::find_header(headers, "X-Reply").value_or("-"));
    return Result<void>();
  };
  request.body_sink = [&](std::string_view piece) {
    events.emplace_back(piece);
    return Result<void>();
  };
  auto reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  // One list for both callbacks, so it also proves the order: the head comes before the body.
  EXPECT_EQ(events, (std::vector<std::string>{"200 sized", "xxxxx"}));
  EXPECT_EQ(platform::find_header(reply->headers, "X-Reply"), "sized");

  request.on_head = [](long, const std::vector<platform::HttpHeader>&) -> Result<void> {
    return failure("not this one");
  };
  events.clear();
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->transfer_error, "not this one");
  // The sink from above is still set and writes to events, so an empty list shows that no body was
  // delivered after the refusal.
  EXPECT_TRUE(events.empty());
}

// Another port on the same host is another origin: the credentials stay
// with the first, whatever their header's name; other headers go on.
TEST_F(HttpClient, CredentialsStayWithTheOriginTheyWereMeantFor) {
  LoopbackServer other;
  const std::string other_port = other.url("").substr(other.url("").rfind(':') + 1);
  for (const std::string& path : {std::string("/redirect"), "/redirect-to/" + other_port}) {
    HttpRequest request = get(path);
    request.follow_redirects = true;
    request.headers = {{"Authorization", "Bearer secret"},
                       {"cookie", "session=secret"},
                       {"X-Custom", "key-secret"},
                       {"X-Plain", "shown"}};
    // Marks X-Custom as a credential, again in another case. Authorization and Cookie are not
    // listed here and must be held back all the same.
    request.credential_headers = {"x-custom"};
    auto reply = platform::http_request(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
  }
  const auto first = server.requests();
  // Both steps of the redirect within the origin, then the first step of the one that leaves it.
  ASSERT_EQ(first.size(), 3u);
  for (const SeenRequest& seen : first) {
    SCOPED_TRACE(seen.path);
    EXPECT_EQ(seen.authorization, "Bearer secret");
    EXPECT_EQ(seen.cookie, "session=secret");
    EXPECT_EQ(seen.custom, "key-secret");
    EXPECT_EQ(seen.plain, "shown");
  }
  ASSERT_EQ(other.requests().size(), 1u);
  const SeenRequest seen = other.requests()[0];
  EXPECT_EQ(seen.authorization, "");
  EXPECT_EQ(seen.cookie, "");
  EXPECT_EQ(seen.custom, "");
  EXPECT_EQ(seen.plain, "shown");
}

TEST_F(HttpClient, ManyThreadsMayMakeTheFirstRequestsAtOnce) {
  constexpr int kThreads = 8;
  // Sized before the threads start. Each thread writes only its own element, so no lock is needed,
  // and the elements are read after the joins.
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Each thread asks for a different length, i + 1, so replies that got mixed up between
      // threads would show.
      auto reply = platform::http_request(get("/sized/" + std::to_string(i + 1)));
      bodies[i] = reply ? reply->body : reply.error();
    });
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(bodies[i], std::string(i + 1, 'x'));
}

}  // namespace
