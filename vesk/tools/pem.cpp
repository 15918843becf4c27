#include "vesk/tools/pem.h"

#include <climits>
#include <string>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "vesk/tools/openssl.h"

namespace vesk::tools {

std::optional<PemBlock> DecodePEM(std::string_view text) {
  OpenSslPtr<BIO> bio = MemoryReader(text);
  if (!bio) return std::nullopt;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const int ok = PEM_read_bio(bio.get(), &name, &header, &data, &len);
  ERR_clear_error();
  std::optional<PemBlock> block;
  if (ok == 1) {
    block =
        PemBlock{name, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))};
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return block;
}

std::string EncodePEM(std::string_view type, std::string_view der) {
  OpenSslPtr<BIO> bio(BIO_new(BIO_s_mem()));
  const std::string name(type);
  if (!bio || der.size() > LONG_MAX ||
      PEM_write_bio(bio.get(), name.c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                    static_cast<long>(der.size())) <= 0) {
    ERR_clear_error();
    return std::string();
  }
  return MemoryContents(bio.get());
}

}  // namespace vesk::tools
