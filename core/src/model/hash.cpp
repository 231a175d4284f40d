#include "model/hash.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>

namespace kestrune::model {
namespace {

std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

// OpenSSL looks the algorithm up, and makes and frees a context, on every
// one-shot call; a sync hashes thousands of short paths, where that costs
// several times the hashing itself. So the algorithm is fetched once and each
// thread keeps one context.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched != nullptr ? fetched : EVP_sha256();
}

class ThreadContext {
 public:
  ThreadContext() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) std::abort();
  }
  ~ThreadContext() { EVP_MD_CTX_free(ctx_); }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  EVP_MD_CTX* get() const { return ctx_; }

 private:
  EVP_MD_CTX* ctx_;
};

// Failures come only from exhausted memory, as for Sha256Stream below.
std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(std::string_view text) {
  thread_local ThreadContext context;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
  unsigned int n = 0;
  EVP_MD_CTX* ctx = context.get();
  if (EVP_DigestInit_ex2(ctx, sha256_algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out.data(), &n) != 1 || n != out.size())
    std::abort();
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view text) {
  return hex(digest(text).data(), 8);
}

std::string sha256_full_hex(std::string_view bytes) {
  auto d = digest(bytes);
  return hex(d.data(), d.size());
}

// Allocation or initialisation of a digest context fails only when memory is
// exhausted; there is no sensible way on from that.
Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(ctx_);
}

void Sha256Stream::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Sha256Stream::finish_hex() {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &n) != 1 || n != out.size()) std::abort();
  return hex(out.data(), out.size());
}

}  // namespace kestrune::model
