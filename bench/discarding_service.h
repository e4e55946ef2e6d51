#pragma once
// A transcription service on 127.0.0.1 that reads each request to its end
// and throws it away unread: its headers are only searched for the body's
// length, its body is never looked at, and every request gets the same
// answer. A stop measured against it pays for its own work and the loopback
// transfer, not for a server that parses forms and checks WAV files.

#include <algorithm>
#include <array>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>

namespace voxtari::bench {

class DiscardingService {
 public:
  DiscardingService()
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DiscardingService() {
    io_.stop();
    thread_.join();
  }
  DiscardingService(const DiscardingService&) = delete;
  DiscardingService& operator=(const DiscardingService&) = delete;

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
           "/api/transcribe";
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      asio::error_code error;
      auto socket =
          co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  static size_t content_length(const std::string& headers) {
    std::string lower(headers);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
  }

  static asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    static const std::string body = R"({"text":"今日はいい天気ですね。"})";
    static const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    asio::streambuf head;
    std::array<char, 1 << 16> sink;
    asio::error_code error;
    auto on_error = asio::redirect_error(asio::use_awaitable, error);
    for (;;) {
      const size_t header_end = co_await asio::async_read_until(socket, head, "\r\n\r\n", on_error);
      if (error) co_return;
      const std::string headers(asio::buffers_begin(head.data()),
                                asio::buffers_begin(head.data()) + header_end);
      head.consume(header_end);
      size_t left = content_length(headers);
      const size_t buffered = std::min(left, head.size());
      head.consume(buffered);
      left -= buffered;
      while (left > 0) {
        left -= co_await socket.async_read_some(
            asio::buffer(sink.data(), std::min(left, sink.size())), on_error);
        if (error) co_return;
      }
      co_await asio::async_write(socket, asio::buffer(answer), on_error);
      if (error) co_return;
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace voxtari::bench
