// The network client with the Windows user's own settings under Wine, run by proxy_suite.py once
// it has written them into the prefix's registry as the control panel writes them:
//   VELMORA_TEST_HTTPS    a server to reach (its CA in VELMORA_TEST_CA)
//   VELMORA_TEST_ROUTE    how the route to it must be described for the log
//   VELMORA_TEST_HTTPS_UNKNOWN, VELMORA_TEST_UNKNOWN_CA  a server of an authority that no build
//                         has built in, and that authority's PEM file
#include <gtest/gtest.h>

#include <windows.h>

#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "net/http_client.hpp"
#include "net/proxy.hpp"
#include "net_test_support.hpp"
#include "platform/platform.hpp"

namespace velmora::net {
namespace {

using suite::env;
using suite::file_text;
using suite::read_all;

TEST(WindowsSettings, EachRequestTakesTheRouteTheUsersSettingsGive) {
  ASSERT_FALSE(env("VELMORA_TEST_ROUTE").empty()) << "run by proxy_suite.py";
  const std::string url = env("VELMORA_TEST_HTTPS") + "/hello";
  EXPECT_EQ(describe_proxy_for(url), env("VELMORA_TEST_ROUTE"));
  ClientOptions options;
  options.extra_ca_pem.push_back(file_text(env("VELMORA_TEST_CA")));
  auto res = HttpClient(options).get(url);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(read_all(**res), "hello");
}

// The user's store as a company's inspecting proxy fills it: its root added to the current
// user's "Root" store, and removed again at the end. Each change is made on a store opened for it
// alone, since a store writes its changes through when it is closed.
class UserRoot {
 public:
  explicit UserRoot(const std::string& pem) {
    DWORD size = 0;
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                         nullptr);
    der_.resize(size);
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr,
                         nullptr);
  }
  ~UserRoot() {
    change([this](HCERTSTORE store) {
      const PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                               static_cast<DWORD>(der_.size()));
      if (!cert) return false;
      const PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                              CERT_FIND_EXISTING, cert, nullptr);
      CertFreeCertificateContext(cert);
      return found && CertDeleteCertificateFromStore(found);
    });
  }
  bool add() {
    return change([this](HCERTSTORE store) {
      return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(),
                                              static_cast<DWORD>(der_.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr) == TRUE;
    });
  }

 private:
  template <class Change>
  static bool change(Change what) {
    const HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) return false;
    const bool done = what(store);
    CertCloseStore(store, 0);
    return done;
  }

  std::vector<BYTE> der_;
};

TEST(WindowsStore, AServerOnlyTheUsersStoreTrustsIsTakenWhenTheCallerAllowsIt) {
  ASSERT_FALSE(env("VELMORA_TEST_HTTPS_UNKNOWN").empty()) << "run by proxy_suite.py";
  const std::string url = env("VELMORA_TEST_HTTPS_UNKNOWN") + "/hello";
  std::vector<std::string> notes;
  ClientOptions allowing;
  allowing.system_store_fallback = true;
  allowing.note = [&](std::string_view line) { notes.emplace_back(line); };

  // Not in the user's store: refused, with or without the fallback.
  EXPECT_FALSE(HttpClient(allowing).get(url));
  UserRoot root(file_text(env("VELMORA_TEST_UNKNOWN_CA")));
  ASSERT_TRUE(root.add());
  EXPECT_FALSE(HttpClient().get(url));  // a caller that does not allow it
  auto res = HttpClient(allowing).get(url);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(read_all(**res), "hello");
  EXPECT_EQ(
      notes,
      (std::vector<std::string>{"TLS: trusted by the Windows store, not by the built-in roots"}));
  // The built-in roots come first: a server they trust is no note's matter.
  notes.clear();
  ClientOptions trusted = allowing;
  trusted.extra_ca_pem.push_back(file_text(env("VELMORA_TEST_UNKNOWN_CA")));
  EXPECT_TRUE(HttpClient(trusted).get(url));
  EXPECT_TRUE(notes.empty());
}

}  // namespace
}  // namespace velmora::net
