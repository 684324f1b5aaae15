// The live view's HTTP server: cpp-httplib's, with every connection served
// through a ConnectionStream of our own, because the Debian library's limits
// are compile-time macros of its shared build that we cannot set (no bound
// on a body, on header lines, or on the time a request head may take).
//
// What it adds: each request head bounded in bytes, lines and time; only
// reads answered, and only when they name the view in Host (request_rules.h);
// a body refused before any of it is read; Range ignored, so an answer is
// always whole; and every open connection registered, so that the view's
// end shuts them all down at once instead of waiting for their clients.
//
// It relies on two things of cpp-httplib 0.11.4: Server::process_and_close_socket
// is a private virtual that the listening thread calls for every accepted
// socket (C++ lets a subclass override it), and Server::process_request is
// protected, taking any Stream and a hook that runs between the head and the routing.
// Internal to the view.
#ifndef ZADEVAZAD_SIM_VIEW_VIEW_HTTP_SERVER_H
#define ZADEVAZAD_SIM_VIEW_VIEW_HTTP_SERVER_H

#include "sim/view/connection_stream.h"
#include "sim/view/host_lookup.h"
#include "sim/view/view_address.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace sim::view {

class ViewHttpServer : public httplib::Server {
public:
    // A browser sends its whole head, a kilobyte or two, in one packet; the
    // room beyond that is for the cookies of other servers on localhost,
    // which browsers send to every port of it.
    static constexpr ConnectionStream::Limits kLimits{
        .headBytes = 16 * 1024,
        .headLines = 100,
        .headTime = std::chrono::seconds(2),
        .writeTime = std::chrono::seconds(2),
    };
    // How long an idle connection may wait for its next request.
    static constexpr std::chrono::seconds kKeepAlive{1};

    ViewHttpServer();

    // The host the view was told to listen on, which requests may name in
    // Host besides localhost and the address they came to.  Set before listening.
    void setViewHost(std::string host) { viewHost_ = std::move(host); }

    // Shuts every open connection down and closes each that comes after at
    // once: no client holds up the view's end.
    void closeConnections();

    struct Bound {
        std::string url;    // http://HOST:PORT/ with the port taken
        std::string place;  // the URL as it is announced (describeViewPlace())
        std::string host;   // as it was asked for, a name or an address
        std::string numeric;  // the address bound
        int port = 0;
    };
    // Resolves `address` through `lookup` and binds to the first of its
    // addresses that takes it, for listen_after_bind().  Throws saying why
    // it cannot; nothing when the lookup was abandoned first.
    std::optional<Bound> bindTo(const ViewAddress& address, HostLookup& lookup);
    // Ends listen_after_bind() on the thread that runs it (or is about to),
    // which sets `listenDone` when it returns.
    void stopListening(const std::atomic<bool>& listenDone);

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(ConnectionStream& stream);
    bool answerRefusal(const httplib::Request& request, httplib::Response& response) const;
    bool admit(socket_t sock);
    void release(socket_t sock);

    std::string viewHost_;
    std::mutex mutex_;
    std::set<socket_t> open_;  // under mutex_
    bool closing_ = false;              // under mutex_
};

}  // namespace sim::view

#endif
