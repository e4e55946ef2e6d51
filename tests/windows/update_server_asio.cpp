// The update server of update_server_fake.h for the Windows tests, over asio
// in the test program itself (the Linux one stands on cpp-httplib, which has
// no Windows build here): one connection at a time, one request each.
#include <asio/buffer.hpp>
#include <asio/buffers_iterator.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

#include "update_server_fake.h"

namespace voxtari::fakes {
namespace {

using asio::ip::tcp;

// A reply kept by path. The content type is sent even with status 204, but the body is then
// dropped.
struct Canned {
  int status;
  std::string body;
  std::string content_type;
};

// `name` must be given in lower case, because only the key from the request is lowered. The
// request line normally has no colon and is skipped. For "User-Agent: abc" the key becomes
// "user-agent" and the result "abc"; a missing header gives an empty string, the same as an empty
// one.
std::string header_value(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != name) continue;
    return line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                           ? line.size()
                           : line.find_first_not_of(' ', colon + 1));
  }
  return {};
}

}  // namespace

struct UpdateServerFake::Impl {
  asio::io_context io;
  // Port 0 lets the system choose a free port, which the constructor reads back. The acceptor
  // already listens once constructed, so a client that connects before the thread reaches accept()
  // waits in the queue. `io` must stay declared ahead of it.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::atomic<bool> stopping{false};
  // Guards `replies` and `requests`, which the test thread and the server thread both use.
  mutable std::mutex mutex;
  std::map<std::string, Canned> replies;
  std::vector<UpdateRequest> requests;

  void serve() {
    while (!stopping) {
      tcp::socket socket(io);
      asio::error_code error;
      acceptor.accept(socket, error);
      // The flag is looked at again after accept() returns, so the destructor's own connection is
      // dropped without being answered or recorded.
      if (error || stopping) continue;
      answer(socket);
    }
  }

  void answer(tcp::socket& socket) {
    asio::streambuf buffer;
    asio::error_code error;
    // read_until() may read past the blank line; the returned length marks where the head ends, so
    // only that part is copied.
    const size_t head_end = asio::read_until(socket, buffer, "\r\n\r\n", error);
    if (error) return;
    const std::string head(asio::buffers_begin(buffer.data()),
                           asio::buffers_begin(buffer.data()) + static_cast<long>(head_end));
    const size_t space = head.find(' ');
    // For "GET /releases/latest.json HTTP/1.1" the spaces are at 3 and 25, so 25 - 3 - 1 = 21
    // characters from position 4 give the path.
    const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    Canned reply{404, "not found", "text/plain"};
    {
      std::lock_guard lock(mutex);
      requests.push_back({path, header_value(head, "accept"), header_value(head, "user-agent")});
      // The reply is copied under the lock, so the slow write below runs without it. An
      // unregistered path is still recorded and gets the 404.
      if (auto it = replies.find(path); it != replies.end()) reply = it->second;
    }
    const std::string body = reply.status == 204 ? "" : reply.body;
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                           " X\r\nConnection: close\r\nContent-Type: " + reply.content_type +
                           "\r\n";
    if (reply.status != 204) response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += "\r\n" + body;
    asio::write(socket, asio::buffer(response), error);
  }
};

UpdateServerFake::UpdateServerFake() : impl_(std::make_shared<Impl>()) {
  port_ = impl_->acceptor.local_endpoint().port();
  // The thread holds its own reference to the shared Impl.
  thread_ = std::thread([impl = impl_] { impl->serve(); });
}

UpdateServerFake::~UpdateServerFake() {
  // Must be set before the wake-up connection; otherwise the thread could take that connection,
  // see no stop and block in accept() again, and join() would never return.
  impl_->stopping = true;
  // A connection of our own wakes the accept up.
  asio::error_code ignored;
  tcp::socket wake(impl_->io);
  wake.connect(impl_->acceptor.local_endpoint(), ignored);
  thread_.join();
}

std::string UpdateServerFake::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void UpdateServerFake::serve(std::string path, int status, std::string body,
                             std::string content_type) {
  std::lock_guard lock(impl_->mutex);
  // A second call for the same path replaces the earlier reply.
  impl_->replies[std::move(path)] = {status, std::move(body), std::move(content_type)};
}

std::vector<UpdateRequest> UpdateServerFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace voxtari::fakes
