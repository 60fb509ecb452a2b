// An HTTP server that slow or greedy clients cannot stall: read deadlines and a cap on
// connections per client address.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <httplib.h>

namespace tools {

/// cpp-httplib's server with each connection run by its own loop: a request's headers must
/// arrive within `headerDeadline` and its body within `bodyDeadline` (counted from the end
/// of the headers), however slowly the bytes trickle in; a client address holds at most
/// `connectionsPerAddress` connections (more are answered 503 with Retry-After and closed at
/// once). Handlers run on a pool of `workers` threads. Thread-safe as httplib::Server is.
class GuardedHttpServer : public httplib::Server {
public:
    struct Limits {
        std::chrono::milliseconds headerDeadline{5000};
        std::chrono::milliseconds bodyDeadline{120000};
        /// Longest wait for any one read or write, and for the next request on a kept-alive
        /// connection.
        std::chrono::milliseconds ioTimeout{2000};
        /// Above what one app opens at once (a list screen fetches all its previews together),
        /// and well below `workers`, so one address cannot take them all.
        std::size_t connectionsPerAddress = 32;
        std::size_t workers = 96;
    };

    explicit GuardedHttpServer(Limits limits);

    /// Lets `backlog` connections wait to be accepted (the library listens with 5, which
    /// drops connection attempts under load and makes clients retry a second later). Call
    /// after binding.
    void WidenListenQueue(int backlog);

    /// Runs on every request once its headers are read (before its body); a request it
    /// answers (returns Handled for) goes no further.
    void SetRequestCheck(HandlerWithResponse check) { check_ = std::move(check); }

private:
    bool process_and_close_socket(socket_t sock) override;
    /// False once stop() closed the listening socket (is_running() stays true until every
    /// worker has finished, so the connection loops watch this instead).
    bool Serving() const { return svr_sock_ != INVALID_SOCKET; }
    bool TakeConnection(const std::string& address);
    void ReturnConnection(const std::string& address);

    Limits limits_;
    HandlerWithResponse check_;
    std::mutex mutex_;
    std::map<std::string, std::size_t> connections_;
};

}  // namespace tools
