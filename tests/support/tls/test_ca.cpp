/*
 * Builds a throwaway certificate chain in memory: a P-256 root that signs itself, then a server
 * certificate signed with the root's key, both returned as PEM together with the server's private
 * key. A certificate is filled in first and signed last, because the signature covers its
 * extensions. The root's key is not part of the result, so nothing more can be signed with it
 * afterwards.
 */
#include "support/tls/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace brisvan::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key");
  return key;
}

// The context lets OpenSSL work out values such as "hash" from `cert` and "keyid" from `issuer`,
// so the public key must be set before this runs. X509_add_ext stores a copy, hence the free here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a root: it names itself as issuer and gets the CA extensions. The result is
// still unsigned, so that callers can add more extensions.
Cert new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, long serial) {
  Cert cert(X509_new(), X509_free);
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, which tolerates small clock differences, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  X509* signer = issuer ? issuer : cert.get();
  if (!issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  return cert;
}

// X509_sign returns the signature's length, 0 on failure.
void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signature"); }

template <class Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  // `data` points into the BIO's own memory, so it is copied before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates make_test_certificates(const std::string& names) {
  Key root_key = new_key();
  Cert root = new_cert(root_key.get(), "Brisvan test root", nullptr, 1);
  sign(root.get(), root_key.get());

  Key server_key = new_key();
  Cert server = new_cert(server_key.get(), "Brisvan test service", root.get(), 2);
  add_extension(server.get(), root.get(), NID_subject_alt_name, names.c_str());
  // Copies the root's subject key identifier, which new_cert has already added.
  add_extension(server.get(), root.get(), NID_authority_key_identifier, "keyid:always");
  add_extension(server.get(), root.get(), NID_ext_key_usage, "serverAuth");
  sign(server.get(), root_key.get());

  TestCertificates out;
  out.root_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, root.get()); });
  out.server_cert_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  out.server_key_pem =
      pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return out;
}

}  // namespace brisvan::test
