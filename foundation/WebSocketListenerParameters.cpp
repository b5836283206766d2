#include "foundation/WebSocketListenerParameters.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace quillmoor {

boost::system::error_code WebSocketListenerParameters::applyTo(boost::asio::ip::tcp::socket& socket) const {
    boost::system::error_code error;
    socket.set_option(boost::asio::ip::tcp::no_delay(noDelay), error);
    if (error) return error;
    socket.set_option(boost::asio::socket_base::keep_alive(keepAlive), error);
    if (error || !keepAlive) return error;
    const int interval = static_cast<int>(keepAliveInterval.count());
    if (::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) {
        return boost::system::error_code(errno, boost::system::system_category());
    }
    return {};
}

}  // namespace quillmoor
