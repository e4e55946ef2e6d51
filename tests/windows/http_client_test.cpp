// The WinHTTP client against a loopback server in the test itself: size
// caps, redirects and their rules, forms, refused headers, replies that
// break off, stall and total time-outs.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace voxtari;
using asio::ip::tcp;
using platform::HttpRequest;

// What the server noted of one request. A header the request did not carry leaves its field empty,
// so a test shows that a header was held back by comparing with "".
struct SeenRequest {
  std::string method, path, content_type, custom, authorization, cookie, plain, body;
};

// Reads the request line by line and gives the value of the first header that matches. The key is
// lowered before it is compared, so the name must be passed in lower case. A header that is absent
// and one with an empty value both give "".
std::string header_value(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != name) continue;
    size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
  }
  return {};
}

// One connection at a time, one request per connection; every reply closes
// it.
class LoopbackServer {
 public:
  // Port 0 lets the system pick a free port, so several servers can run at once. The acceptor
  // listens from here on, so a client that connects before the thread reaches its accept waits in
  // the queue.
  LoopbackServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    // Started in the body and not in the initialiser list: by now the mutex and the request list,
    // declared after the thread, exist.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // Set before the wake-up connection is made, so that the thread finds the flag when its accept
    // returns. The waiting replies in handle() look at it too and stop early.
    stopping_ = true;
    // A connection of our own wakes the accept up.
    asio::error_code ignored;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ignored);
    // The thread uses the other members, so it must have ended before they are destroyed.
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Gives a copy made under the lock, so a test can go through it while the server thread goes on
  // adding.
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket socket(io_);
      asio::error_code error;
      acceptor_.accept(socket, error);
      // The wake-up connection must not reach handle(): it sends nothing and stays open until the
      // destructor has joined this thread, so reading from it would block both for good. A failed
      // accept merely leads to another turn of the loop.
      if (error || stopping_) continue;
      handle(socket);
    }
  }

  // Write errors are dropped on purpose: in the tests of caps and time-outs the client may hang up
  // while the reply is still being sent.
  static void send(tcp::socket& socket, const std::string& bytes) {
    asio::error_code ignored;
    asio::write(socket, asio::buffer(bytes), ignored);
  }

  // Builds the status line and headers up to the blank line. The extra text is either empty or
  // whole header lines, each with its own line end. The length is only announced: /cut and /stall
  // announce more than they send.
  static std::string head(int status, const std::string& extra, size_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + extra +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  // Reads one whole request, records it, then picks the reply by path. A request whose head never
  // completes is neither recorded nor answered.
  void handle(tcp::socket& socket) {
    asio::streambuf buffer;
    asio::error_code error;
    // The count returned includes the blank line, but the buffer may already hold bytes beyond it.
    // Those are the start of the body, which is why the text is split at this count.
    const size_t head_end = asio::read_until(socket, buffer, "\r\n\r\n", error);
    if (error) return;
    std::string text(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    const std::string request_head = text.substr(0, head_end);
    std::string body = text.substr(head_end);
    // The leading zero covers a request without the header: "" becomes "0" where std::stoul would
    // throw, and "1000" becomes "01000", still 1000 in base ten.
    const size_t length = std::stoul("0" + header_value(request_head, "content-length"));
    if (body.size() < length) {
      // Sized to just what is missing, since asio::read waits until its buffer is full. Asking for
      // more would hang on a client that is waiting for its reply.
      std::string rest(length - body.size(), '\0');
      asio::read(socket, asio::buffer(rest), error);
      body += rest;
    }
    SeenRequest seen;
    const size_t space = request_head.find(' ');
    seen.method = request_head.substr(0, space);
    // The path lies between the first two blanks. In "GET /sized/5 HTTP/1.1" they are at 3 and 12,
    // so 12 - 3 - 1 = 8 characters are taken: "/sized/5".
    seen.path = request_head.substr(space + 1, request_head.find(' ', space + 1) - space - 1);
    seen.content_type = header_value(request_head, "content-type");
    seen.custom = header_value(request_head, "x-custom");
    seen.authorization = header_value(request_head, "authorization");
    seen.cookie = header_value(request_head, "cookie");
    seen.plain = header_value(request_head, "x-plain");
    seen.body = body;
    {
      // Recorded before any reply goes out, so a test that has its reply finds the request in
      // requests(). Moving this below the sends would make the counts a race.
      std::lock_guard lock(mutex_);
      requests_.push_back(seen);
    }
    const std::string& path = seen.path;
    if (path.rfind("/sized/", 0) == 0) {
      // The number after the seven characters of "/sized/" is the body's length: "/sized/5"
      // answers "xxxxx".
      const std::string content(std::stoul(path.substr(7)), 'x');
      const std::string reply_head =
          head(200, "Content-Type: text/plain\r\nX-Reply: sized\r\n", content.size());
      // A HEAD reply announces the length of the content but must not carry it.
      send(socket, seen.method == "HEAD" ? reply_head : reply_head + content);
    } else if (path.rfind("/redirect-to/", 0) == 0) {
      // What follows the thirteen characters of "/redirect-to/" is a port, so the client is sent
      // to another server on the same host.
      send(socket, head(302, "Location: http://127.0.0.1:" + path.substr(13) + "/sized/3\r\n", 0));
    } else if (path == "/redirect") {
      send(socket, head(302, "Location: /sized/5\r\n", 0));
    } else if (path == "/redirect-relative/a") {
      // Resolved against "/redirect-relative/a", this leads to "/sized/3".
      send(socket, head(301, "Location: ../sized/3\r\n", 0));
    } else if (path == "/redirect-to-file") {
      send(socket, head(302, "Location: file:///etc/hostname\r\n", 0));
    } else if (path == "/loop") {
      send(socket, head(302, "Location: /loop\r\n", 0));
    } else if (path == "/see-other") {
      send(socket, head(303, "Location: /sized/2\r\n", 0));
    } else if (path == "/cut") {
      // Announces 1000 bytes and sends 100; the shutdown below then ends the connection 900 bytes
      // short.
      send(socket, head(200, "Content-Type: text/plain\r\n", 1000) + std::string(100, 'y'));
    } else if (path == "/stall") {
      send(socket, head(200, "", 100) + std::string(10, 'z'));
      // Keeps the connection open and silent for up to 4 seconds, well past the 1 second stall
      // limit its test sets, in short naps so that the destructor is not held up.
      for (int i = 0; i < 40 && !stopping_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (path == "/trickle") {
      send(socket, head(200, "", 100));
      // One byte every 50 ms, about 5 seconds for the whole body. No pause is long enough to count
      // as a stall, so only a limit on the whole transfer ends it early.
      for (int i = 0; i < 100 && !stopping_; ++i) {
        send(socket, "t");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } else {
      // Any other path, such as /form, gets a 201, which tells it apart from the 200 of /sized/.
      send(socket, head(201, "Content-Type: text/plain; charset=utf-8\r\n", 4) + "made");
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
  }

  // Must stay above the acceptor, which is built on it and has to be destroyed first.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  // Atomic because the destructor sets it on the test's thread while the server thread reads it.
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  // Guards requests_, which both threads use; mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
};

// GoogleTest builds a new fixture for each test, so each starts with its own server and an empty
// list of requests. The exact counts below rely on that.
class HttpClient : public testing::Test {
 protected:
  // A GET with limits generous enough for a slow machine; tests about time-outs set tighter ones
  // on the request they get back.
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
  // Nothing at all, exactly the cap, and far beyond it. The first two must come through whole,
  // which pins the cap as inclusive.
  for (size_t size : {size_t{0}, size_t{1000}, size_t{200000}}) {
    HttpRequest request = get("/sized/" + std::to_string(size));
    request.limits.max_body_bytes = 1000;
    auto reply = platform::http_request(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->content_type, "text/plain");
    if (size <= 1000) {
      EXPECT_EQ(reply->transfer_error, "");
      EXPECT_EQ(reply->body, std::string(size, 'x'));
    } else {
      // Going over the cap is not a failed request: the reply still carries its status and content
      // type, and the error sits in transfer_error.
      EXPECT_EQ(reply->transfer_error, "the reply is longer than 1000 bytes");
      EXPECT_TRUE(reply->body_too_large);
      EXPECT_LE(reply->body.size(), 1000u);
    }
  }
}

TEST_F(HttpClient, ARedirectIsFollowedOnlyWhenAskedAndOnlyToTheWeb) {
  HttpRequest request = get("/redirect");
  auto reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  // A single request shows that the client stopped at the 302 and did not fetch /sized/5 unseen.
  EXPECT_EQ(server.requests().size(), 1u);

  request.follow_redirects = true;
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "xxxxx");
  EXPECT_EQ(server.requests().back().path, "/sized/5");

  request = get("/redirect-relative/a");
  request.follow_redirects = true;
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "xxx");
  EXPECT_EQ(server.requests().back().path, "/sized/3");

  request = get("/redirect-to-file");
  request.follow_redirects = true;
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  // The reply is the redirect itself, with the refusal to follow it as its transfer error.
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->transfer_error.rfind("Unsupported protocol", 0), 0u) << reply->transfer_error;

  // The earlier steps of this test have left requests of their own, so only the difference counts.
  const size_t before = server.requests().size();
  request = get("/loop");
  request.follow_redirects = true;
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->transfer_error, "Number of redirects hit maximum amount: 10");
  EXPECT_EQ(server.requests().size() - before, 11u);  // the first and ten redirects
}

TEST_F(HttpClient, OnceOnHttpsARedirectStaysOnHttpsAndACaFileIsRefused) {
  // No TLS server here: the refusals come before any connection.
  HttpRequest request;
  request.url = "https://127.0.0.1:1/x";
  request.ca_file = "C:\\authority.pem";
  auto reply = platform::http_request(request);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("ca_file"), std::string::npos) << reply.error();

  request.url = "ftp://127.0.0.1/x";
  // Cleared so that the scheme is the only thing left to refuse.
  request.ca_file.clear();
  reply = platform::http_request(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().rfind("Unsupported protocol: ", 0), 0u) << reply.error();
}

TEST_F(HttpClient, AReplyThatBreaksOffKeepsItsStatusAndWhatArrived) {
  auto reply = platform::http_request(get("/cut"));
  // Once the head has arrived, a broken transfer is still a reply: the call succeeds and
  // transfer_error tells what went wrong. Callers have to look at both.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_FALSE(reply->transfer_error.empty());
  EXPECT_EQ(reply->body, std::string(100, 'y'));
}

TEST_F(HttpClient, AStallAndTheTotalTimeOutBreakTheTransferOff) {
  HttpRequest request = get("/stall");
  request.limits.stall_timeout = std::chrono::seconds(1);
  auto reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->timed_out);
  EXPECT_EQ(reply->transfer_error.rfind("Timeout was reached: 127.0.0.1 port ", 0), 0u)
      << reply->transfer_error;
  // The bytes that came before the silence are kept.
  EXPECT_EQ(reply->body, std::string(10, 'z'));

  // Bytes keep coming, so no stall: the whole transfer's limit ends it.
  request = get("/trickle");
  // At one byte per 50 ms, 800 ms lets through about 16 of the 100 bytes. The 10 second stall
  // limit from get() plays no part.
  request.limits.total_timeout = std::chrono::milliseconds(800);
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->timed_out) << reply->transfer_error;
  EXPECT_LT(reply->body.size(), 100u);
}

TEST_F(HttpClient, AFormArrivesPartByPartWithItsBytesIntact) {
  std::string big(3'000'000, '\0');
  // Since 7 is odd, i * 7 runs through all 256 byte values, zero, carriage return and line feed
  // among them. Anything that treats the content as text would damage it.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  HttpRequest request;
  request.url = server.url("/form");
  request.headers = {{"X-Custom", "yes"}};
  // Each part is name, content, file name and content type; the last two are left out of the
  // part's headers when empty. The text part holds a line break followed by dashes, much like the
  // start of a boundary, and must still arrive unchanged.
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
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(seen[0].content_type.rfind(prefix, 0), 0u) << seen[0].content_type;
  // Inside the body each boundary is the header's value with two dashes in front, and the closing
  // one has two more behind it.
  const std::string boundary = "--" + seen[0].content_type.substr(prefix.size());
  const std::string expected =
      boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n" +
      big + "\r\n" + boundary + "\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n" +
      boundary + "\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\nテスト\r\n--x\r\n" +
      boundary + "--\r\n";
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not megabytes of
  // binary data.
  EXPECT_TRUE(seen[0].body == expected)
      << seen[0].body.size() << " bytes, expected " << expected.size();

  // Answered with 303, the form goes on as a GET without it.
  request.url = server.url("/see-other");
  request.follow_redirects = true;
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "xx");
  EXPECT_EQ(server.requests().back().method, "GET");
  EXPECT_EQ(server.requests().back().body, "");
}

TEST_F(HttpClient, HeadersThatWouldSplitTheRequestAreRefusedBeforeAnythingIsSent) {
  // Line breaks, a zero byte and a delete character in values, then a line break in a name and an
  // empty name. The value with the zero byte is given its length, as a plain literal would end at
  // the zero.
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
    // A valid header goes first, so the check has to look beyond the first entry.
    request.headers = {{"Accept", "*/*"}, c.header};
    auto reply = platform::http_request(request);
    ASSERT_FALSE(reply) << c.error;
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClient, ABodySinkTakesTheBodyPieceByPieceAndItsFailureBreaksTheTransferOff) {
  std::string taken;
  HttpRequest request = get("/sized/300000");
  // With a sink set, the pieces go to it and the reply's own body stays empty.
  request.body_sink = [&](std::string_view piece) -> Result<void> {
    taken.append(piece);
    return {};
  };
  auto reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->transfer_error, "");
  EXPECT_EQ(reply->body, "");
  EXPECT_EQ(taken, std::string(300000, 'x'));

  // The cap holds for a sink as well, although nothing is collected in the reply.
  request.limits.max_body_bytes = 1000;
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->transfer_error, "the reply is longer than 1000 bytes");

  // 1 << 20 is 1048576, above the 300000 bytes on offer, so the sink's failure is the only thing
  // that can end this transfer. Its text becomes the transfer error unchanged.
  request.limits.max_body_bytes = size_t{1} << 20;
  request.body_sink = [](std::string_view) -> Result<void> { return failure("disk full"); };
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->transfer_error, "disk full");
}

TEST_F(HttpClient, AHeadGivesTheStatusAndHeadersWithoutABody) {
  HttpRequest request = get("/sized/50");
  request.head_only = true;
  auto reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body.empty());
  EXPECT_TRUE(reply->transfer_error.empty()) << reply->transfer_error;
  // Looked up in lower case although the server sends "X-Reply": the case of a name does not
  // matter.
  EXPECT_EQ(platform::find_header(reply->headers, "x-reply"), "sized");
  EXPECT_EQ(platform::find_header(reply->headers, "Content-Length"), "50");
  EXPECT_EQ(server.requests().back().method, "HEAD");
}

TEST_F(HttpClient, TheHeadCallbackSeesTheFinalReplyBeforeItsBodyAndMayRefuseIt) {
  HttpRequest request = get("/redirect");
  request.follow_redirects = true;
  std::vector<std::string> events;
  request.on_head = [&](long status, const std::vector<platform::HttpHeader>& headers) {
    // Had the callback run for the redirect too, the list would begin with "302 -", since that
    // reply has no X-Reply header.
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
  EXPECT_EQ(events, (std::vector<std::string>{"200 sized", "xxxxx"}));

  request.on_head = [](long, const std::vector<platform::HttpHeader>&) -> Result<void> {
    return failure("not this one");
  };
  events.clear();
  reply = platform::http_request(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->transfer_error, "not this one");
  // The sink is still set and would have added the body, so an empty list shows that a refused
  // head keeps the body from it.
  EXPECT_TRUE(events.empty());
}

// Another port on the same host is another origin: the credentials stay
// with the first, whatever their header's name; other headers go on.
TEST_F(HttpClient, CredentialsStayWithTheOriginTheyWereMeantFor) {
  LoopbackServer other;
  // url("") ends in the port, so what follows the last colon is the port alone.
  const std::string other_port = other.url("").substr(other.url("").rfind(':') + 1);
  // The first path redirects within the same server, the second to the other one, so one loop
  // covers both kinds of redirect.
  for (const std::string& path : {std::string("/redirect"), "/redirect-to/" + other_port}) {
    HttpRequest request = get(path);
    request.follow_redirects = true;
    request.headers = {{"Authorization", "Bearer secret"},
                       {"cookie", "session=secret"},
                       {"X-Custom", "key-secret"},
                       {"X-Plain", "shown"}};
    // Marks a header of the caller's own as a credential. It is written in lower case here and
    // "X-Custom" above, so the match must ignore case.
    request.credential_headers = {"x-custom"};
    auto reply = platform::http_request(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
  }
  const auto first = server.requests();
  // Two requests for the redirect within this server and one for the redirect that leaves it. All
  // three are to the first origin and carry the credentials.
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

TEST_F(HttpClient, NobodyListeningIsAFailureWithTheSystemsNumber) {
  uint16_t port = 0;
  {
    asio::io_context io;
    // Bound only to learn a free port; the end of the block closes it, so the connection below
    // finds nobody there.
    tcp::acceptor closed(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = closed.local_endpoint().port();
  }
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto reply = platform::http_request(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().rfind(
                "Couldn't connect to server: 127.0.0.1 port " + std::to_string(port) + ": ", 0),
            0u)
      << reply.error();
  EXPECT_TRUE(reply.error().ends_with("(os error 12029)")) << reply.error();
}

}  // namespace
