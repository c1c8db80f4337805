/*
 * Keeps the server's TLS identity: load_tls_identity reads the DER certificate and key from the
 * config directory, or makes them with generate_tls_identity and writes both, then fingerprints
 * the certificate with SHA-256. build_tls_server_config turns such a pair into a shared SSL_CTX.
 * OpenSSL failures become Result errors carrying the text from openssl_error_text.
 */
#include "store/tls_identity.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include "platform/files.h"
#include "store/secrets.h"

namespace lf {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

std::vector<uint8_t> to_bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A host name fit for a DNS entry; anything else falls back to localhost.
std::string certificate_host_name() {
  char host[256] = {};
  // The buffer is zeroed and one byte short is passed, so the name always ends in a zero.
  if (::gethostname(host, sizeof host - 1) != 0) return "localhost";
  std::string name;
  for (const char* p = host; *p; ++p) {
    const char c = *p;
    // Upper-case letters are lowered and any character outside a-z, 0-9, '-' and '.' gives
    // localhost: "Office-PC" becomes office-pc, "my_pc" becomes localhost.
    if (c >= 'A' && c <= 'Z') {
      name.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
      name.push_back(c);
    } else {
      return "localhost";
    }
  }
  return name.empty() ? "localhost" : name;
}

auto generator_error() {
  return fail(ErrorKind::Other, openssl_error_text());
}

}  // namespace

std::string openssl_error_text() {
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (last == 0) return "unknown TLS library error";
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

Result<TlsIdentity> generate_tls_identity(const std::string& dns_name) {
  // Starts from an empty queue so that a failure reports an error raised by this call.
  ERR_clear_error();
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return generator_error();

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return generator_error();

  // A positive random 128-bit serial number.
  uint8_t serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return generator_error();
  // Clearing the top bit keeps the DER INTEGER positive without a leading zero byte; setting bit 0
  // keeps the first byte nonzero, so the serial stays 16 bytes long: a drawn first byte 0x80
  // becomes 0x01.
  serial_bytes[0] &= 0x7F;
  serial_bytes[0] |= 0x01;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  const bool serial_ok = serial && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  if (!serial_ok) return generator_error();

  // Fixed validity bounds rather than ones taken from the clock, so every generated certificate
  // carries the same window.
  if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "19750101000000Z") != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "40960101000000Z") != 1)
    return generator_error();

  X509_NAME* name = X509_get_subject_name(cert.get());
  static const unsigned char kCommonName[] = "lanternfig server";
  // The same name as subject and issuer makes the certificate self-signed; the length -1 lets the
  // library measure the string up to its terminating zero.
  if (X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING, kCommonName, -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1)
    return generator_error();

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::string san = "DNS:" + dns_name;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  if (!ext) return generator_error();
  const bool added = X509_add_ext(cert.get(), ext, -1) == 1;
  X509_EXTENSION_free(ext);
  if (!added) return generator_error();

  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return generator_error();

  TlsIdentity id;
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer, which is copied into the identity and then freed.
  int len = i2d_X509(cert.get(), &der);
  if (len <= 0) return generator_error();
  id.cert_der.assign(der, der + len);
  OPENSSL_free(der);

  // PKCS#8 keeps the curve in the algorithm identifier only, not inside the ECPrivateKey.
  P8Ptr p8(EVP_PKEY2PKCS8(key.get()));
  if (!p8) return generator_error();
  der = nullptr;
  len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
  if (len <= 0) return generator_error();
  id.key_der.assign(der, der + len);
  // The encoded private key is wiped before the library buffer is freed, leaving key_der as its
  // only copy.
  OPENSSL_cleanse(der, static_cast<size_t>(len));
  OPENSSL_free(der);

  id.fingerprint = sha256_hex(id.cert_der);
  return id;
}

Result<TlsIdentity> load_tls_identity(const std::filesystem::path& config_dir) {
  const auto cert_path = config_dir / "cert.der";
  const auto key_path = config_dir / "key.der";
  platform::remove_stale_temporaries(config_dir, {"cert.der", "key.der"});
  auto cert = platform::read_whole_file(cert_path);
  auto key = platform::read_whole_file(key_path);
  if (cert && key) {
    // Read bytes are taken as they are; only the fingerprint is computed here, from the
    // certificate bytes.
    TlsIdentity id{to_bytes(*cert), to_bytes(*key), {}};
    id.fingerprint = sha256_hex(id.cert_der);
    return id;
  }

  auto made = generate_tls_identity(certificate_host_name());
  if (!made) return made;
  const auto as_view = [](const std::vector<uint8_t>& v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
  };
  // The certificate is written before the key; a failed write returns its error and the generated
  // identity is not returned.
  if (auto r = platform::replace_file(cert_path, as_view(made->cert_der)); !r)
    return std::unexpected(r.error());
  if (auto r = platform::replace_file(key_path, as_view(made->key_der)); !r)
    return std::unexpected(r.error());
  return made;
}

Result<TlsServerConfig> build_tls_server_config(const std::vector<uint8_t>& cert_der,
                                                const std::vector<uint8_t>& key_der) {
  ERR_clear_error();
  const auto refused = [] { return fail(ErrorKind::InvalidData, openssl_error_text()); };

  TlsServerConfig ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return refused();
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1)
    return refused();
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);

  const unsigned char* p = cert_der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())));
  if (!cert || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1) return refused();

  // d2i advanced p past the certificate, so it is pointed at the key bytes; d2i_AutoPrivateKey
  // works out the key type from the DER.
  p = key_der.data();
  PkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key_der.size())));
  if (!key || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) return refused();
  // Refuses a key that does not match the certificate's public key.
  if (SSL_CTX_check_private_key(ctx.get()) != 1) return refused();
  return ctx;
}

std::string short_fingerprint(std::string_view fingerprint) {
  // Input of four characters or fewer is kept whole; a fingerprint ending in 3fa9 gives 3FA9.
  std::string tail(fingerprint.size() > 4 ? fingerprint.substr(fingerprint.size() - 4) : fingerprint);
  for (char& c : tail)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return tail;
}

}  // namespace lf
