// An HTTP server that slow or greedy clients cannot stall.
#include "app/content_server/guarded_http_server.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tools {
namespace {

using Clock = std::chrono::steady_clock;

// Runs each connection in its own loop, bounded in time and in connections per client address.
// process_and_close_socket takes a place for the address or refuses, wraps the socket in a
// DeadlineStream and hands that to the library's process_request once per request. The loop sets
// the header deadline on the stream; the pre-routing handler, which reaches the same stream
// through the thread-local g_current, replaces it with the body deadline. The per-address counts
// are shared between threads and guarded by mutex_.
std::string AddressOf(const sockaddr_storage& address, int* port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        if (port) *port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        if (port) *port = ntohs(v6.sin6_port);
    }
    return text;
}

std::string PeerAddress(int socket, int* port = nullptr) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
    return AddressOf(address, port);
}

/// A socket stream whose reads give up at a deadline the connection loop moves per request.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int socket, std::chrono::milliseconds ioTimeout)
            : socket_(socket), ioTimeout_(ioTimeout) {}

    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
    bool HasBuffered() const { return begin_ < end_; }

    // The buffer is asked first because poll sees only bytes still in the kernel. A request that
    // came in together with the one before it may already sit in buffer_ with nothing left on the
    // socket.
    bool is_readable() const override { return HasBuffered() || Wait(POLLIN, true); }
    bool is_writable() const override { return Wait(POLLOUT, false); }

    ssize_t read(char* ptr, std::size_t size) override {
        if (!HasBuffered()) {
            if (!Wait(POLLIN, true)) return -1;
            const ssize_t got = ::recv(socket_, buffer_, sizeof buffer_, 0);
            // Zero (the peer closed its side) and -1 (an error) go to the caller as they are;
            // begin_ and end_ stay equal, so the buffer still counts as empty.
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t take = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, take);
        begin_ += take;
        return static_cast<ssize_t>(take);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!Wait(POLLOUT, false)) return -1;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would by default end the whole process. The count returned may be less than
        // size.
        return ::send(socket_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = PeerAddress(socket_, &port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ip = AddressOf(address, &port);
        }
    }

    socket_t socket() const override { return socket_; }

private:
    bool Wait(short events, bool reading) const {
        auto timeout = ioTimeout_;
        if (reading) {
            // Reads wait for the I/O timeout or the time left, whichever is shorter: with 2000 ms
            // and 300 ms left, poll gets 300. The cast drops fractions, so less than one
            // millisecond left counts as expired. Writes have no deadline, only the I/O timeout.
            const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return false;
            timeout = std::min(timeout, left);
        }
        pollfd entry{socket_, events, 0};
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    }

    int socket_;
    std::chrono::milliseconds ioTimeout_;
    // Already reached at construction, so reads from the socket fail until SetDeadline is called.
    Clock::time_point deadline_ = Clock::now();
    char buffer_[8192];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The connection a worker thread is serving, so that the request check can start the body's
// deadline once the headers are in.
thread_local DeadlineStream* g_current = nullptr;

void Refuse(int socket) {
    static const char ANSWER[] =
            "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Type: text/plain\r\n"
            "Content-Length: 21\r\nConnection: close\r\n\r\ntoo many connections\n";
    (void)::send(socket, ANSWER, sizeof ANSWER - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Drop what the request sent so far: closing on unread bytes would reset the connection
    // before the client reads the answer.
    char ignored[4096];
    // MSG_DONTWAIT ends the loop as soon as nothing is pending, so the worker does not wait for a
    // refused client.
    while (::recv(socket, ignored, sizeof ignored, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

GuardedHttpServer::GuardedHttpServer(Limits limits) : limits_(limits) {
    const std::size_t workers = limits_.workers;
    new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        // The library calls this on the thread that runs process_request, so g_current is the
        // stream of this very request. From here on, reads of the body are measured against the
        // new deadline.
        if (g_current) g_current->SetDeadline(Clock::now() + limits_.bodyDeadline);
        return check_ ? check_(request, response) : HandlerResponse::Unhandled;
    });
}

void GuardedHttpServer::WidenListenQueue(int backlog) {
    // Listening again on a listening socket only changes its queue length.
    if (Serving()) (void)::listen(svr_sock_, backlog);
}

bool GuardedHttpServer::TakeConnection(const std::string& address) {
    std::lock_guard lock(mutex_);
    // An address seen for the first time gets an entry with count zero. With a limit of 32, the
    // 32nd connection finds 31 and is let in, the 33rd finds 32 and is refused.
    std::size_t& count = connections_[address];
    if (count >= limits_.connectionsPerAddress) return false;
    ++count;
    return true;
}

void GuardedHttpServer::ReturnConnection(const std::string& address) {
    std::lock_guard lock(mutex_);
    // Must be called exactly once for each successful TakeConnection. Dropping the entry at zero
    // keeps the map from growing with every address that ever connected.
    if (--connections_[address] == 0) connections_.erase(address);
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
    // Read once and kept, so that the place is returned under the same key it was taken under,
    // even if the peer has gone by then. Sockets whose peer cannot be read share the empty key.
    const std::string address = PeerAddress(sock);
    if (!TakeConnection(address)) {
        Refuse(sock);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
    }
    DeadlineStream stream(sock, limits_.ioTimeout);
    g_current = &stream;
    bool served = true;
    for (std::size_t left = keep_alive_max_count_; left > 0 && Serving(); --left) {
        // The first request's headers may take the header deadline; a kept-alive connection
        // waits the I/O timeout for the next request.
        const auto wait =
                left == keep_alive_max_count_ ? limits_.headerDeadline : limits_.ioTimeout;
        const auto idleUntil = Clock::now() + wait;
        // Bytes left over from the last read are the start of the next request; polling the socket
        // for them could wait in vain.
        bool ready = stream.HasBuffered();
        // Waiting in slices of 100 ms lets the loop notice soon that the server is stopping,
        // instead of sitting out the whole wait.
        while (!ready && Serving() && Clock::now() < idleUntil) {
            pollfd entry{sock, POLLIN, 0};
            ready = ::poll(&entry, 1, 100) > 0;
        }
        if (!ready) break;
        // Counted from the moment bytes are there, so idle time on a kept-alive connection is not
        // charged to the next request's headers.
        stream.SetDeadline(Clock::now() + limits_.headerDeadline);
        bool closed = false;
        // On the last permitted request left is 1, which tells the library to announce the close
        // in its answer.
        served = process_request(stream, left == 1, closed, nullptr);
        if (!served || closed) break;
    }
    // The stream lives in this stack frame while the pool thread goes on to other connections, so
    // the pointer must not outlive it.
    g_current = nullptr;
    ReturnConnection(address);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

}  // namespace tools
