/*
 * Turns a key, a host list and a subject into a signed PKCS#10 request, and fingerprints requests.
 * CreateCSR sorts the hosts with ParseCertHosts and rejects names it cannot encode before it
 * builds anything, then fills the request through AddSubject and AddNames. Signing comes last
 * because the signature covers the subject, the names and the public key. Functions here keep no
 * state between calls.
 */
#include "vesk/tools/csr.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/format.h"
#include "base/utf8.h"
#include "vesk/tools/pem.h"

namespace vesk::tools {
namespace {

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  const size_t first = s.find_first_not_of(blanks);
  // Text made only of blanks has no first character to keep and becomes empty, which
  // ParseCertHosts skips.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The 4 or 16 bytes of an address, or empty when `text` is none.
std::string ParseIP(const std::string& text) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1)
    return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, text.c_str(), buf) != 1) return {};
  static constexpr unsigned char kV4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(buf, kV4Mapped, sizeof kV4Mapped) == 0) {
    return std::string(reinterpret_cast<char*>(buf + 12), 4);  // stored as IPv4, 4 bytes
  }
  return std::string(reinterpret_cast<char*>(buf), 16);
}

base::Error Failed(std::string_view what) {
  return base::Error::New(
      base::Format("Could not create CSR: %s: %s", what, TakeOpenSslError("unknown failure")));
}

// PrintableString when every byte is in its set, else UTF8String. Giving the type ourselves
// also keeps OpenSSL from refusing an empty organization (its string table wants one byte).
base::Result<int> StringType(const std::string& value) {
  bool printable = true;
  // Steps by whole characters. "Acme Ltd." stays printable, "a_b" does not because '_' is outside
  // the set, and "é" does not because it takes two bytes. An empty value skips the loop and counts
  // as printable.
  for (size_t i = 0; i < value.size();) {
    size_t len = 1;
    if (base::DecodeRune(value, i, len) < 0) {
      return base::Error::New("Could not create CSR: subject: string not valid UTF-8");
    }
    const char c = value[i];
    // The cast matters: isalnum is undefined for a negative char.
    if (len > 1 || !(std::isalnum(static_cast<unsigned char>(c)) ||
                     std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos)) {
      printable = false;
    }
    i += len;
  }
  return printable ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
}

base::Error AddSubject(X509_REQ* req, const CertSubject& subject) {
  OpenSslPtr<X509_NAME> name(X509_NAME_new());
  if (!name) return Failed("subject");
  auto add = [&](const char* field, const std::string& value) -> base::Error {
    base::Result<int> type = StringType(value);
    if (!type.ok()) return type.error();
    // The -1 and 0 append each entry as a separate component, so several organizations keep their
    // order.
    if (X509_NAME_add_entry_by_txt(name.get(), field, *type,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      return Failed("subject");
    }
    return base::Error();
  };
  // An empty organization still adds an entry, while an empty common name below adds none.
  for (const std::string& o : subject.organization) {
    if (base::Error err = add("O", o)) return err;
  }
  if (!subject.common_name.empty()) {
    if (base::Error err = add("CN", subject.common_name)) return err;
  }
  // The request takes a copy of the name, so `name` can be freed on return.
  if (X509_REQ_set_subject_name(req, name.get()) != 1) return Failed("subject");
  return base::Error();
}

base::Error AddNames(X509_REQ* req, const CertHosts& hosts) {
  if (hosts.dns_names.empty() && hosts.ip_addresses.empty()) return base::Error();
  OpenSslPtr<GENERAL_NAMES> names(sk_GENERAL_NAME_new_null());
  if (!names) return Failed("names");
  auto push = [&](int type, const std::string& bytes) {
    // A DNS name is stored as IA5 text, an address as raw octets.
    ASN1_STRING* value = type == GEN_DNS ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
    GENERAL_NAME* gn = GENERAL_NAME_new();
    if (value == nullptr || gn == nullptr ||
        ASN1_STRING_set(value, bytes.data(), static_cast<int>(bytes.size())) != 1) {
      // Either pointer may be null here; both free functions accept that.
      ASN1_STRING_free(value);
      GENERAL_NAME_free(gn);
      return false;
    }
    // From here `gn` owns `value`, so freeing `gn` releases both. Once pushed, `gn` belongs to
    // `names` in turn.
    GENERAL_NAME_set0_value(gn, type, value);
    if (sk_GENERAL_NAME_push(names.get(), gn) <= 0) {
      GENERAL_NAME_free(gn);
      return false;
    }
    return true;
  };
  for (const std::string& dns : hosts.dns_names) {
    if (!push(GEN_DNS, dns)) return Failed("names");
  }
  for (const std::string& ip : hosts.ip_addresses) {
    if (!push(GEN_IPADD, ip)) return Failed("names");
  }
  // The 0 marks the extension as not critical.
  OpenSslPtr<X509_EXTENSION> ext(X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get()));
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  const bool ok = ext && exts != nullptr && sk_X509_EXTENSION_push(exts, ext.get()) > 0 &&
                  X509_REQ_add_extensions(req, exts) == 1;
  sk_X509_EXTENSION_free(exts);  // the extension itself stays owned by `ext`
  if (!ok) return Failed("names");
  return base::Error();
}

}  // namespace

CertHosts ParseCertHosts(std::string_view hosts) {
  CertHosts out;
  size_t pos = 0;
  // `<=` lets the last piece through, even an empty one. For "a,,b" (size 4) `pos` goes 0, 2, 3
  // and then 5, which ends the loop; the pieces are "a", an empty one that is skipped, and "b".
  while (pos <= hosts.size()) {
    size_t comma = hosts.find(',', pos);
    if (comma == std::string_view::npos) comma = hosts.size();
    const std::string piece(Trim(hosts.substr(pos, comma - pos)));
    pos = comma + 1;
    if (piece.empty()) continue;
    // Anything that does not parse as an address counts as a DNS name; its form is not checked
    // here.
    if (std::string ip = ParseIP(piece); !ip.empty()) {
      out.ip_addresses.push_back(std::move(ip));
    } else {
      out.dns_names.push_back(piece);
    }
  }
  return out;
}

base::Result<std::string> CreateCSR(const PrivateKey& key, std::string_view hosts,
                                    const CertSubject& subject) {
  if (!key) return base::Error::New("No private key");
  const CertHosts names = ParseCertHosts(hosts);
  // IA5String holds 7-bit characters only, so an internationalised name has to arrive already in
  // its ASCII form.
  for (const std::string& dns : names.dns_names) {
    for (unsigned char c : dns) {
      if (c >= 0x80) {
        return base::Error::New(base::Format("x509: %q cannot be encoded as an IA5String", dns));
      }
    }
  }

  OpenSslPtr<X509_REQ> req(X509_REQ_new());
  if (!req || X509_REQ_set_version(req.get(), X509_REQ_VERSION_1) != 1) return Failed("request");
  if (base::Error err = AddSubject(req.get(), subject)) return err;
  if (base::Error err = AddNames(req.get(), names)) return err;
  if (X509_REQ_set_pubkey(req.get(), key.get()) != 1) return Failed("public key");
  if (X509_REQ_sign(req.get(), key.get(), SignatureDigest(key.get())) <= 0) {
    return Failed("signature");
  }

  unsigned char* der = nullptr;
  // i2d_X509_REQ allocates the buffer because `der` is null; it is copied and then released with
  // OPENSSL_free.
  const int len = i2d_X509_REQ(req.get(), &der);
  if (len <= 0) return Failed("encoding");
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string GetCSRHash(std::string_view text, bool pem) {
  if (text.empty()) return "";
  std::string der;
  if (pem) {
    std::optional<PemBlock> block = DecodePEM(text);
    if (!block || block->type != "CERTIFICATE REQUEST") return "";
    der = std::move(block->bytes);
    // `text` now views `der`, which is declared outside this block so that it lives until the
    // digest is computed.
    text = der;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), md, &n, EVP_sha1(), nullptr) != 1) {
    // The error text is discarded; the caller sees a failure only as an empty result.
    TakeOpenSslError("");
    return "";
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte gives its high digit, then its low one, so 0x4f becomes "4F". SHA-1's 20 bytes make
  // 40 digits and 19 blanks, 59 characters.
  for (unsigned int i = 0; i < n; ++i) {
    if (i > 0) out.push_back(' ');
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

}  // namespace vesk::tools
