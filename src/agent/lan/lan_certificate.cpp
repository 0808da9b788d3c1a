/*
 * Makes the throwaway certificate for a LAN link and the TLS contexts of its two ends. The sender
 * creates a key and certificate, loads both into its server context and sends the certificate as
 * text in the offer. The receiver builds its client context from those bytes and accepts a server
 * only if it presents that certificate under the fixed server name. Failures from OpenSSL become
 * program errors through shared helpers.
 */
#include "agent/lan/lan_certificate.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "agent/lan/lan_limits.hpp"
#include "base/base64.hpp"
#include "base/error.hpp"

namespace brisvan::lan {

namespace {

// Bulk reads take several records per system call instead of two calls per record.
void read_in_bulk(SSL_CTX* ctx) {
  // Read-ahead lets OpenSSL fetch more than the current record, and the larger buffer gives it
  // room for several 16 KiB records.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
}

// The free function is a template argument, so the deleter holds no state and the smart pointers
// stay as small as raw ones.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

// OpenSSL's own reason for the latest failure, beneath our message.
[[noreturn]] void throw_openssl(const char* what) {
  unsigned long code = ERR_get_error();
  // Clears what is left in the thread's error queue, so that it cannot be reported for a later,
  // unrelated failure.
  ERR_clear_error();
  if (code == 0) throw Error(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  // The OpenSSL text is thrown and caught at once so that it is the current exception when
  // Error::chained runs.
  try {
    throw Error(text);
  } catch (const Error&) {
    throw Error::chained(what);
  }
}

// OpenSSL calls report failure as zero or, in some cases, a negative number, so both count.
void check(int ok, const char* what) {
  if (ok <= 0) throw_openssl(what);
}

void add_dns_name(X509* cert, std::string_view name) {
  NamesPtr names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* entry = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  if (!names || !entry || !text) {
    // Nothing owns these two yet, so they are freed by hand. Both functions accept null.
    GENERAL_NAME_free(entry);
    ASN1_IA5STRING_free(text);
    throw_openssl("Could not create the LAN certificate");
  }
  // Ownership moves inward to outward: `entry` takes `text`, then `names` takes `entry`. `text`
  // stays usable below as a borrowed pointer.
  GENERAL_NAME_set0_value(entry, GEN_DNS, text);
  sk_GENERAL_NAME_push(names.get(), entry);
  check(ASN1_STRING_set(text, name.data(), static_cast<int>(name.size())), "Could not create the LAN certificate");
  // This stores an encoded copy in the certificate, so `names` can be freed on return.
  check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT),
        "Could not create the LAN certificate");
}

}  // namespace

LanCertificate make_lan_certificate(std::string_view server_name) {
  const char* what = "Could not create the LAN certificate";
  std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) throw_openssl(what);

  X509Ptr cert(X509_new());
  if (!cert) throw_openssl(what);
  check(X509_set_version(cert.get(), X509_VERSION_3), what);

  BignumPtr serial(BN_new());
  if (!serial) throw_openssl(what);
  // At most 127 bits keeps the serial number positive and within 16 bytes.
  check(BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), what);
  if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) throw_openssl(what);

  // The two PCs' clocks need not agree, and the key lives for one transfer only.
  check(ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "20000101000000Z"), what);
  check(ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "99991231235959Z"), what);

  X509_NAME* subject = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Brisvan LAN link"), -1, -1, 0),
        what);
  // The issuer equals the subject because the certificate is signed with its own key.
  check(X509_set_issuer_name(cert.get(), subject), what);
  check(X509_set_pubkey(cert.get(), key.get()), what);
  add_dns_name(cert.get(), server_name);
  // Signing comes after every field is set, since the signature covers them all. It returns the
  // signature's length, not 1.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw_openssl(what);

  // The first call only measures. The second writes and moves `out` past the end, which is why it
  // gets a pointer of its own.
  int length = i2d_X509(cert.get(), nullptr);
  if (length <= 0) throw_openssl(what);
  Bytes der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_X509(cert.get(), &out) != length) throw_openssl(what);
  return LanCertificate{std::move(der), std::move(key)};
}

std::string lan_certificate_text(const LanCertificate& certificate) { return base64_encode(certificate.der); }

std::shared_ptr<boost::asio::ssl::context> make_lan_server_config(const LanCertificate& certificate) {
  const char* what = "Could not build the LAN TLS configuration";
  auto config = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* ctx = config->native_handle();
  check(SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(certificate.der.size()), certificate.der.data()), what);
  check(SSL_CTX_use_PrivateKey(ctx, certificate.key.get()), what);
  // Confirms that the key belongs to the certificate, so a mismatch fails here and not in a
  // handshake.
  check(SSL_CTX_check_private_key(ctx), what);
  // No certificate is asked of the client, which proves itself by the token instead.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  read_in_bulk(ctx);
  return config;
}

std::shared_ptr<boost::asio::ssl::context> make_lan_client_config(ByteView certificate_der) {
  // Parsing moves this pointer forward, so it works on a copy.
  const unsigned char* in = certificate_der.data();
  X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(certificate_der.size())));
  if (!cert) throw_openssl("Invalid LAN certificate");
  auto config = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  SSL_CTX* ctx = config->native_handle();
  // A fresh context's store is empty; the offered certificate is the only anchor.
  check(X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert.get()), "Invalid LAN certificate");
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  // Lets verification end at the offered certificate itself, without requiring a self-signed root
  // above it.
  check(X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN), "Invalid LAN certificate");
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  check(X509_VERIFY_PARAM_set1_host(param, LAN_SERVER_NAME.data(), LAN_SERVER_NAME.size()), "Invalid LAN certificate");
  // Without this a client would complete the handshake even when verification had failed.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  read_in_bulk(ctx);
  return config;
}

}  // namespace brisvan::lan
