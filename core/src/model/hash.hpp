#pragma once
// The hashes of texts and bytes: the short hash that stands for a path, a
// workspace or a structure in the cache, and the whole SHA-256 digest that
// checks a download.

#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace kestrune::model {

// Short hash: the first 8 bytes of the SHA-256 digest of the text's bytes as 16
// lower-case hexadecimal digits. Path hashes, workspace hashes and structure
// digests all use it; the cache never stores a product path in clear.
std::string sha256_hex(std::string_view text);

// The whole SHA-256 digest as 64 lower-case hexadecimal digits.
std::string sha256_full_hex(std::string_view bytes);

// The same digest fed in pieces, for data never held whole (a download).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed, as sha256_full_hex gives it; ends the stream.
  std::string finish_hex();

 private:
  ::evp_md_ctx_st* ctx_;
};

}  // namespace kestrune::model
