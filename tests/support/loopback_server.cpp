/*
 * Issues test certificates with OpenSSL, serves cpp-httplib on a background thread, and fills
 * responses with bodies that end early, stall, trickle or are generated on the fly. The expected
 * order is to construct a server, register routes, call start(), and only then build URLs, since
 * port_ is 0 until the bind. Handler threads and stop() share stopping_ under mutex_: setting it
 * releases any body provider waiting in wait_for_stop(), so that the serving thread can finish and
 * be joined. The server holds its TestIdentity for as long as it serves, because the identity owns
 * the certificate and key.
 */
#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <stdexcept>

namespace velmora::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(fmt::format("test certificate: {} failed", what));
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

// The context supplies the subject and issuer certificates that values such as "hash" and
// "keyid:always" are computed from. X509_add_ext stores a copy (-1 appends it), so the extension
// made here is still ours to free.
void add_extension(X509* cert, X509V3_CTX& ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "X509V3_EXT_conf_nid");
  check(X509_add_ext(cert, ext, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(ext);
}

void set_random_serial(X509* cert) {
  unsigned char bytes[16];
  check(RAND_bytes(bytes, sizeof bytes) == 1, "RAND_bytes");
  // With the top bit clear, a first byte of 0xff becomes 0x7f, and the DER integer needs no
  // leading zero byte, so it stays within 16 bytes.
  bytes[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  check(bn != nullptr, "BN_bin2bn");
  check(BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr, "BN_to_ASN1_INTEGER");
  BN_free(bn);
}

// Issues a certificate for `subject_key`; self-signed when `issuer` is null.
X509* issue(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
            bool is_ca) {
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  // Versions count from zero: 2 means X.509 v3, the version that allows the extensions added
  // below.
  check(X509_set_version(cert, 2) == 1, "X509_set_version");
  set_random_serial(cert);
  // Valid from an hour ago, which tolerates a small clock difference, until 30 days from now.
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600) != nullptr, "notAfter");
  check(X509_set_pubkey(cert, subject_key) == 1, "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert);
  const std::string cn = common_name;
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                   0) == 1,
        "X509_NAME_add_entry_by_txt");
  // `name` points into the certificate itself, so the common name must be set before this line; a
  // self-signed certificate then gets its own subject as issuer.
  check(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name) == 1,
        "X509_set_issuer_name");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  // Hashes the certificate's public key, so it has to follow X509_set_pubkey.
  add_extension(cert, ctx, NID_subject_key_identifier, "hash");
  if (is_ca) {
    add_extension(cert, ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Copied from the issuer's subject key identifier; "always" makes this fail if the issuer has
    // none, which is why CA certificates get one above too.
    add_extension(cert, ctx, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, ctx, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, ctx, NID_ext_key_usage, "serverAuth");
    // Clients that connect by address match the IP entry, not a DNS name, so both forms are
    // listed.
    add_extension(cert, ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Must come last, since the signature covers every field and extension set above. Success
  // returns the signature's length, hence the test for more than 0.
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr, "BIO_new");
  check(PEM_write_bio_X509(bio, cert) == 1, "PEM_write_bio_X509");
  std::string pem(BIO_ctrl_pending(bio), '\0');
  const int n = BIO_read(bio, pem.data(), static_cast<int>(pem.size()));
  BIO_free(bio);
  check(n == static_cast<int>(pem.size()), "BIO_read");
  return pem;
}

}  // namespace

std::shared_ptr<const TestIdentity> TestIdentity::create() {
  // Created before the key and certificate so that its destructor frees key_ if issuing the
  // certificate throws. The constructor is private, which rules out std::make_shared.
  std::shared_ptr<TestIdentity> id(new TestIdentity());
  EVP_PKEY* ca_key = new_key();
  X509* ca = issue(ca_key, "Velmora Test CA", nullptr, ca_key, true);
  id->ca_pem_ = to_pem(ca);
  id->key_ = new_key();
  id->cert_ = issue(id->key_, "127.0.0.1", ca, ca_key, false);
  // The CA's key is dropped once it has signed; only the PEM text is kept, so this CA can issue
  // nothing further.
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  return id;
}

TestIdentity::~TestIdentity() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

std::shared_ptr<const TestIdentity> default_identity() {
  // Initialised once even when several threads arrive together; if create() throws, the next call
  // tries again.
  static const std::shared_ptr<const TestIdentity> identity = TestIdentity::create();
  return identity;
}

LoopbackServer::LoopbackServer(Scheme scheme, std::shared_ptr<const TestIdentity> identity)
    : scheme_(scheme) {
  if (scheme_ == Scheme::https) {
    // Only HTTPS reaches this, so plain HTTP servers never cause a certificate to be made.
    // identity_ is declared before server_ and is therefore destroyed after it.
    identity_ = identity ? std::move(identity) : default_identity();
    server_ = std::make_unique<httplib::SSLServer>(identity_->certificate(), identity_->key());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("loopback server: invalid setup");
  server_->set_keep_alive_max_count(1);
}

LoopbackServer::~LoopbackServer() {
  stop();
}

void LoopbackServer::start() {
  // Bound on the calling thread, so port_ is set before the serving thread exists and handlers can
  // read it without a lock.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens (connections queue); wait only so that stop() cannot come
  // before the accept loop has started and miss it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is raised before the join because a handler still blocked in wait_for_stop() would keep
// the server from finishing. A second call, such as the destructor's after an explicit stop(),
// finds no joinable thread and does nothing more. stopping_ is never reset.
void LoopbackServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", scheme_ == Scheme::https ? "https" : "http", port_);
}

std::string LoopbackServer::url(std::string_view path) const {
  return base_url() + std::string(path);
}

std::string LoopbackServer::ca_pem() const {
  return identity_ ? identity_->ca_pem() : std::string();
}

bool LoopbackServer::wait_for_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and a stop() that came before the wait; a time-out
  // yields false.
  return stopping_cv_.wait_for(lock, limit, [this] { return stopping_; });
}

void LoopbackServer::add_redirect_chain(const std::string& prefix, const std::string& target) {
  // `prefix` becomes part of a regular expression, so special characters in it act as such. The
  // URLs are built per request because the port is unknown when routes are registered.
  server_->Get(prefix + R"(/(\d+))",
               [this, prefix, target](const httplib::Request& req, httplib::Response& res) {
                 const int n = std::stoi(req.matches[1].str());
                 res.set_redirect(n > 0 ? url(fmt::format("{}/{}", prefix, n - 1)) : url(target));
               });
}

void set_short_body(httplib::Response& res, std::size_t announced, std::size_t sent) {
  res.set_content_provider(announced, "application/octet-stream",
                           [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset < sent) {
                               const std::string piece(sent - offset, 'x');
                               return sink.write(piece.data(), piece.size());
                             }
                             return false;  // drops the connection mid-body
                           });
}

void set_chunked_body(httplib::Response& res, std::vector<std::string> pieces) {
  // The index lives in the mutable lambda and carries over between calls, one piece per call: "a",
  // "", "b" sends "a", then skips to "b", then calls done().
  auto provider = [pieces = std::move(pieces), i = std::size_t{0}](
                      std::size_t, httplib::DataSink& sink) mutable {
    // An empty chunk would end the body early: skip empty pieces.
    while (i < pieces.size() && pieces[i].empty()) ++i;
    if (i < pieces.size()) {
      const auto& p = pieces[i++];
      return sink.write(p.data(), p.size());
    }
    sink.done();
    return true;
  };
  res.set_chunked_content_provider("application/octet-stream", std::move(provider));
}

void set_stalled_body(httplib::Response& res, LoopbackServer& server, std::size_t announced,
                      std::size_t sent) {
  res.set_content_provider(
      announced, "application/octet-stream",
      [&server, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < sent) {
          const std::string piece(sent - offset, 'x');
          return sink.write(piece.data(), piece.size());
        }
        // Occupies the handler's thread until stop(); the five minutes bound the wait if stop()
        // never comes. `server` is held by reference and must outlive the response.
        server.wait_for_stop(std::chrono::minutes(5));
        return false;
      });
}

void set_trickling_body(httplib::Response& res, LoopbackServer& server,
                        std::chrono::milliseconds interval) {
  res.set_chunked_content_provider("application/json",
                                   [&server, interval](std::size_t, httplib::DataSink& sink) {
                                     // One wait both paces the output and notices stop(): a
                                     // time-out returns false and lets the next space go out. The
                                     // first byte therefore comes only after a full interval.
                                     if (server.wait_for_stop(interval)) return false;
                                     return sink.write(" ", 1);
                                   });
}

void set_generated_body(httplib::Response& res, std::size_t size, char fill,
                        std::string content_type) {
  res.set_content_provider(size, content_type,
                           [fill](std::size_t, std::size_t length, httplib::DataSink& sink) {
                             // `length` is what remains to be sent, and the cap bounds memory:
                             // 100000 bytes go out as 65536 and then 34464. The offset is ignored
                             // because all bytes are alike.
                             const std::string piece(std::min<std::size_t>(length, 65536), fill);
                             return sink.write(piece.data(), piece.size());
                           });
}

void ignore_range(const httplib::Request& req) {
  // The library hands handlers a const request but reads its ranges afterwards; the request
  // itself is not const.
  const_cast<httplib::Request&>(req).ranges.clear();
}

int refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then writes the chosen number into
  // addr, in network byte order.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  ::close(fd);  // bound but never listening: nothing accepts on this port any more
  return ntohs(addr.sin_port);
}

}  // namespace velmora::testing
