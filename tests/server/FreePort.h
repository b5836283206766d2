#pragma once

#include <cstdint>

#include <boost/asio.hpp>

namespace quillmoor::test {

// A loopback port that nothing listens on right now.
inline uint16_t freePort() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

}  // namespace quillmoor::test
