/*
 * Serves files from one directory over loopback, each connection on its own thread. The
 * constructor binds, listens and starts the acceptor, which hands each accepted socket to a worker
 * running serve() for one request. The workers and the destructor share open_fds_ under mutex_,
 * while stopping_ tells the loops to end. Destruction blocks until the acceptor and the workers
 * have finished.
 */
#pragma once
// A tiny HTTP/1.1 file server on 127.0.0.1 (free port) for playback tests and
// benchmarks: GET and HEAD of files in one directory, single byte ranges, one
// request per connection. It needs nothing beyond POSIX sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FileHttpServer {
 public:
  explicit FileHttpServer(std::string dir) : dir_(std::move(dir)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
      ::close(listen_fd_);
      // A failed start leaves port_ at 0, so ok() is false, and with no descriptor and no thread
      // the destructor has nothing to stop.
      listen_fd_ = -1;
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FileHttpServer() {
    // Set before the shutdown, so that an accept() woken by it finds the flag and the loop returns
    // instead of trying again.
    stopping_ = true;
    if (listen_fd_ >= 0) {
      ::shutdown(listen_fd_, SHUT_RDWR);
      ::close(listen_fd_);
    }
    // Once the acceptor has ended no new worker can appear, so the list taken below is complete.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Wakes workers blocked in recv or send; closing the descriptor stays with the worker that
      // owns it.
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
      workers.swap(workers_);
    }
    // Joined with the mutex released: a worker takes it to remove its descriptor before it ends,
    // so joining under the lock would deadlock.
    for (auto& t : workers) t.join();
  }

  FileHttpServer(const FileHttpServer&) = delete;
  FileHttpServer& operator=(const FileHttpServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] {
        serve(fd);
        {
          std::lock_guard<std::mutex> inner(mutex_);
          // Removed before the close, since the kernel may give a closed number to a new
          // connection and the destructor must not shut down a stale entry.
          open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
        }
        ::close(fd);
      });
    }
  }

  // send() may take only part of the data, so this repeats until n reaches 0. MSG_NOSIGNAL makes a
  // client that hung up an error return instead of a SIGPIPE that would end the test process.
  static bool send_all(int fd, const char* data, size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    // The header may arrive in several pieces, so reading goes on until the blank line or about 64
    // KiB.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) return;
      head.append(buf, static_cast<size_t>(r));
    }
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    const std::string method = head.substr(0, sp1);
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    if (const size_t q = path.find('?'); q != std::string::npos) path.resize(q);
    if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) {
      reply_status(fd, "400 Bad Request");
      return;
    }
    std::ifstream in(dir_ + path, std::ios::binary);
    if (!in) {
      reply_status(fd, "404 Not Found");
      return;
    }
    in.seekg(0, std::ios::end);
    const long long size = in.tellg();
    long long first = 0;
    long long last = size - 1;
    bool ranged = false;
    // Header names are case-insensitive, so the search runs on a lowered copy; the path was cut
    // from the original and keeps its case.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (const size_t r = lower.find("\r\nrange: bytes="); r != std::string::npos) {
      // 15 is the length of the matched text, CR and LF included, so start is the first digit.
      const size_t start = r + 15;
      const size_t dash = lower.find('-', start);
      const size_t eol = lower.find("\r\n", start);
      if (dash != std::string::npos && dash < eol) {
        first = std::atoll(lower.substr(start, dash - start).c_str());
        const std::string end = lower.substr(dash + 1, eol - dash - 1);
        // With a 1000-byte file, "200-" keeps last at 999 and sends 800 bytes, while "900-2000" is
        // cut to 900-999 and sends 100.
        if (!end.empty()) last = std::min(last, std::atoll(end.c_str()));
        ranged = true;
      }
    }
    // A range starting at or past the end gets 416 with the real size, as with first 1000 of a
    // 1000-byte file.
    if (first > last || first >= size) {
      const std::string h = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                            std::to_string(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send_all(fd, h.data(), h.size());
      return;
    }
    // Both ends are inclusive, hence the 1.
    const long long length = last - first + 1;
    std::string h = std::string("HTTP/1.1 ") + (ranged ? "206 Partial Content" : "200 OK") + "\r\n";
    h += "Content-Type: " + content_type(path) + "\r\n";
    h += "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) + "\r\n";
    if (ranged) {
      h += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(size) + "\r\n";
    }
    h += "Connection: close\r\n\r\n";
    if (!send_all(fd, h.data(), h.size()) || method == "HEAD") return;
    in.seekg(first);
    long long left = length;
    while (left > 0 && !stopping_) {
      // The last read is cut to what is left, so the body matches Content-Length even when the
      // range ends before the file does.
      in.read(buf, static_cast<std::streamsize>(std::min<long long>(left, sizeof buf)));
      const std::streamsize got = in.gcount();
      if (got <= 0 || !send_all(fd, buf, static_cast<size_t>(got))) return;
      left -= got;
    }
  }

  static std::string content_type(const std::string& path) {
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".ts") == 0) return "video/mp2t";
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mp4") == 0) return "video/mp4";
    return "application/octet-stream";
  }

  static void reply_status(int fd, const char* status) {
    const std::string h = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(fd, h.data(), h.size());
  }

  std::string dir_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic_bool stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
};
