// The current user's "Root" store, the one a company's inspecting proxy installs its root in
// (it also shows the machine's and the group policy's roots). Its certificates are handed to
// libcurl as PEM, so that libcurl's own checks of the chain and the name apply to them.
#include <windows.h>

#include <wincrypt.h>

#include "net/system_store.hpp"

namespace velmora::net {

std::optional<std::string> system_store_roots() {
  const HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                    CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Root");
  if (!store) return std::nullopt;
  std::string pem;
  for (PCCERT_CONTEXT cert = nullptr; (cert = CertEnumCertificatesInStore(store, cert));) {
    DWORD size = 0;
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                              nullptr, &size))
      continue;
    std::string text(size, '\0');
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                              text.data(), &size))
      continue;
    text.resize(size);
    pem += text;
  }
  CertCloseStore(store, 0);
  return pem;
}

std::string_view system_store_note() {
  return "TLS: trusted by the Windows store, not by the built-in roots";
}

}  // namespace velmora::net
