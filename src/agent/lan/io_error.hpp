#pragma once

#include <boost/system/error_code.hpp>

namespace brisvan::lan {

// Both an orderly TLS close and a bare TCP close count as the end of the stream.
bool is_stream_end(const boost::system::error_code& ec);

// Raises the program's error for an Asio or TLS failure: OS errors keep their
// kind, TLS errors carry OpenSSL's text.
[[noreturn]] void throw_io_error(const boost::system::error_code& ec);

}  // namespace brisvan::lan
