/*
 * Makes a small certificate chain in memory with OpenSSL and runs local HTTP or HTTPS servers for
 * tests. A fresh CA signs one server certificate; all three pieces travel as PEM text, which the
 * HTTPS constructor parses again. A server is built first, given its handlers through http(), then
 * started, and only after that does its base address hold a real port. The gate lets a handler
 * wait on a test, and the config helper points an updater at such a server with the CA as its
 * trust.
 */
#include "test_server.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <stdexcept>

namespace kestrune::updater::testing {
namespace {

// OpenSSL objects need their own free functions. With these deleters they are released even when
// check() throws halfway through.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

// The context tells OpenSSL whose keys to use: "hash" is worked out from the subject `cert`,
// "keyid" is read from `issuer`. X509_add_ext stores a copy, so the extension made here is freed
// here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const std::string& common_name, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago until a day ahead, so a small clock difference doesn't make it "not yet
  // valid". Issuer and signature are left to the caller.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// Works with any of the PEM_read_bio functions. The BIO only looks into `pem` without copying it;
// the result belongs to the caller, who must free it.
template <typename T, typename Read>
T* read_pem(const std::string& pem, Read read) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  T* out = read(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  check(out != nullptr, "pem");
  return out;
}

}  // namespace

TestCertificates make_certificates(const std::vector<std::string>& dns_names,
                                   const std::vector<std::string>& ip_addresses) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Kestrune Test CA", 1);
  // The CA is its own issuer, which makes it a self-signed root.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Signing comes after the last extension, because the signature covers them; one added later
  // would make it invalid.
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign ca");

  Key key = new_key();
  Cert leaf = new_cert(key.get(), "Kestrune Test Server", 2);
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
  std::string names;
  for (const auto& d : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  add_extension(leaf.get(), ca.get(), NID_subject_alt_name, names);
  add_extension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // Copies the CA's subject key identifier, so the CA must have received that extension before
  // this point.
  add_extension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) > 0, "sign leaf");
  return {pem_of(ca.get()), pem_of(leaf.get()), pem_of(key.get())};
}

LocalServer::LocalServer() : server_(std::make_unique<httplib::Server>()) {}

LocalServer::LocalServer(const TestCertificates& certificates) : tls_(true) {
  X509* cert = read_pem<X509>(certificates.server_cert_pem, PEM_read_bio_X509);
  EVP_PKEY* key = read_pem<EVP_PKEY>(certificates.server_key_pem, PEM_read_bio_PrivateKey);
  server_ = std::make_unique<httplib::SSLServer>(cert, key);
  // The server's TLS context holds its own references, so the ones from read_pem are given up
  // here.
  X509_free(cert);
  EVP_PKEY_free(key);
}

LocalServer::~LocalServer() {
  // listen_after_bind returns only once the server is stopped, so stopping must come before the
  // join. A server that was never started has no thread to join.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void LocalServer::start() {
  // Binding on the caller's thread fixes the port before the listening thread exists, so base()
  // and port() can be used as soon as start() returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  check(port_ > 0, "bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  wait_until([this] { return server_->is_running(); });
}

std::string LocalServer::base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

bool Gate::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate covers both a gate opened before the wait, which returns at once, and wake-ups
  // without cause. Once open, a gate stays open.
  return cv_.wait_for(lock, limit, [this] { return open_; });
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  cv_.notify_all();
}

UpdaterConfig local_config(std::string endpoint, const TestCertificates* certificates) {
  UpdaterConfig config;
  config.endpoint = std::move(endpoint);
  // Without certificates the trust settings keep their defaults, which suits a plain HTTP server.
  if (certificates) config.trust.ca_pem = certificates->ca_pem;
  config.manifest_wait = std::chrono::seconds(1);
  config.download_wait = std::chrono::seconds(1);
  return config;
}

// Covers both spellings, as clients differ in which they read. This changes the whole process's
// environment, so call it before other threads may read it.
void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
}

}  // namespace kestrune::updater::testing
