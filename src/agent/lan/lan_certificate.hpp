#pragma once

#include <openssl/evp.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "agent/lan/lan_limits.hpp"
#include "base/bytes.hpp"

namespace brisvan::lan {

// A fresh P-256 key and a self-signed certificate (ECDSA with SHA-256) whose only
// subject alternative name is `server_name`.
struct LanCertificate {
  Bytes der;
  std::shared_ptr<EVP_PKEY> key;
};

LanCertificate make_lan_certificate(std::string_view server_name = LAN_SERVER_NAME);

// The certificate as it travels in an offer: standard base64 of the DER bytes.
std::string lan_certificate_text(const LanCertificate& certificate);

// Server side: the certificate with its key as the only certificate, the TLS
// implementation's default versions, no client authentication.
std::shared_ptr<boost::asio::ssl::context> make_lan_server_config(const LanCertificate& certificate);

// Receiving side: the offered certificate is the only trust anchor and the peer
// must carry the name LAN_SERVER_NAME; no client certificate.
std::shared_ptr<boost::asio::ssl::context> make_lan_client_config(ByteView certificate_der);

}  // namespace brisvan::lan
