#include "sim/view/view_http_server.h"

#include "sim/view/request_rules.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace sim::view {
namespace {

// After refusing, the connection is closed; a client still sending is read
// (and dropped) this long first, so that it gets the answer rather than a reset.
constexpr auto kLinger = std::chrono::milliseconds(250);
constexpr std::size_t kLingerBytes = 64 * 1024;
constexpr auto kStartPoll = std::chrono::milliseconds(1);

void reuseAddressOnly(int fd) {
    // Not SO_REUSEPORT (cpp-httplib's default): with it a second server
    // could share a port that is in use instead of being told so.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// The answer to a head cut short, which the library never saw whole.
std::string headRefusalAnswer(int status) {
    const char* phrase = status == 408   ? "Request Timeout"
                         : status == 414 ? "URI Too Long"
                                         : "Request Header Fields Too Large";
    const std::string text = status == 408   ? "the request's head took too long\n"
                             : status == 414 ? "the request line is too long\n"
                                             : "the request's head is too large\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + phrase +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nConnection: close\r\n\r\n" + text;
}

}  // namespace

ViewHttpServer::ViewHttpServer() {
    set_socket_options(reuseAddressOnly);
    set_tcp_nodelay(true);
    set_keep_alive_timeout(kKeepAlive.count());
    // No handler reads a body; should one ever be read, none is taken.
    set_payload_max_length(0);
    // Otherwise the library offers byte ranges to a HEAD request.
    set_default_headers({{"Accept-Ranges", "none"}});
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        return answerRefusal(request, response) ? HandlerResponse::Handled : HandlerResponse::Unhandled;
    });
    // A client that waits for leave to send its body is answered at once.
    set_expect_100_continue_handler([this](const httplib::Request& request, httplib::Response& response) {
        return answerRefusal(request, response) ? response.status : 100;
    });
}

bool ViewHttpServer::answerRefusal(const httplib::Request& request, httplib::Response& response) const {
    const auto refusal = refusalFor(request, viewHost_);
    if (!refusal) return false;
    response.status = refusal->status;
    if (refusal->status == 405) response.set_header("Allow", "GET, HEAD");
    response.set_content(std::string(refusal->reason) + "\n", "text/plain");
    return true;
}

std::optional<ViewHttpServer::Bound> ViewHttpServer::bindTo(const ViewAddress& address, HostLookup& lookup) {
    std::string error;
    const auto addresses = lookup.resolve(address.host, &error);
    if (!addresses) {
        if (error.empty()) return std::nullopt;  // abandoned
        throw std::runtime_error("cannot resolve " + address.host + ": " + error);
    }
    setViewHost(address.host);
    int port = -1;
    int why = 0;
    std::string bound;
    for (const auto& numeric : *addresses) {
        errno = 0;
        port = address.port == 0                     ? bind_to_any_port(numeric)
               : bind_to_port(numeric, address.port) ? address.port
                                                     : -1;
        if (port > 0) {
            bound = numeric;
            break;
        }
        why = errno;
    }
    if (port <= 0) {
        const std::string reason = why != 0 ? std::strerror(why) : "the address is not available";
        throw std::runtime_error("cannot listen on " + hostAndPort(address.host, address.port) + ": " + reason);
    }
    return Bound{viewUrl(address.host, port), describeViewPlace(address.host, bound, port), address.host, bound, port};
}

// stop() only acts on a server that is already listening, so a server that
// ends right after it started waits the moment until it is (or until its
// thread found that it cannot listen).
void ViewHttpServer::stopListening(const std::atomic<bool>& listenDone) {
    while (!listenDone) {
        if (is_running()) {
            stop();
            return;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
}

void ViewHttpServer::closeConnections() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto sock : open_) ::shutdown(sock, SHUT_RDWR);
}

bool ViewHttpServer::admit(socket_t sock) {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    open_.insert(sock);
    return true;
}

void ViewHttpServer::release(socket_t sock) {
    std::lock_guard lock(mutex_);
    open_.erase(sock);
}

bool ViewHttpServer::process_and_close_socket(socket_t sock) {
    if (admit(sock)) {
        ConnectionStream stream(sock, kLimits);
        serve(stream);
        stream.linger(kLinger, kLingerBytes);
        release(sock);
    }
    // Closed only once it is out of the register, so that closeConnections()
    // never shuts down a descriptor number that something else opened since.
    ::close(sock);
    return true;
}

void ViewHttpServer::serve(ConnectionStream& stream) {
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        if (left != keep_alive_max_count_ && !stream.awaitRequest(kKeepAlive)) return;
        stream.beginHead();
        // Stays false where the library answered on its own (a malformed
        // head, a bad Range): such a connection is not trusted with another request.
        bool keepOpen = false;
        bool clientCloses = false;
        const bool answered = process_request(stream, left == 1, clientCloses, [&](httplib::Request& request) {
            stream.endHead();
            request.ranges.clear();
            keepOpen = !refusalFor(request, viewHost_);
            if (!keepOpen) {
                // Says so in the answer: what follows a refused head is not read.
                request.headers.erase("Connection");
                request.headers.emplace("Connection", "close");
            }
        });
        if (const int status = stream.headRefusal()) stream.sendRaw(headRefusalAnswer(status));
        if (!answered || clientCloses || !keepOpen) return;
    }
}

}  // namespace sim::view
