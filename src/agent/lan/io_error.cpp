/*
 * Sorts Asio and TLS error codes into those that mean the peer has finished and those that become
 * exceptions, keeping the number of system errors.
 */
#include "agent/lan/io_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include "base/error.hpp"

namespace brisvan::lan {

bool is_stream_end(const boost::system::error_code& ec) {
  return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}

void throw_io_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) throw os_error_from_errno(ec.value());
  throw Error(ec.message());
}

}  // namespace brisvan::lan
