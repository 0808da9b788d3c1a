/*
 * Copies the encoded X.509 certificates out of the Windows ROOT system store; the result holds a
 * list even when none were found.
 */
#include "platform/trust_store.hpp"

#include <windows.h>
#include <wincrypt.h>

#include "platform/win32/os_error.hpp"

namespace brisvan::platform {

std::optional<std::vector<Bytes>> system_root_certificates() {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) win32::throw_last_os_error();
  std::vector<Bytes> certificates;
  PCCERT_CONTEXT cert = nullptr;
  // Each call frees the context passed in, so the bytes must be copied before the next one.
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (cert->dwCertEncodingType & X509_ASN_ENCODING) {
      certificates.emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    }
  }
  CertCloseStore(store, 0);
  return certificates;
}

}  // namespace brisvan::platform
