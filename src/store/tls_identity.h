#pragma once
// The server's self-signed certificate, its key, the fingerprint and the TLS server settings.

#include <openssl/ssl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lf {

// Shared, read-only TLS server configuration (one certificate, no client authentication).
using TlsServerConfig = std::shared_ptr<SSL_CTX>;

struct TlsIdentity {
  std::vector<uint8_t> cert_der;
  std::vector<uint8_t> key_der;  // PKCS#8
  std::string fingerprint;       // SHA-256 of cert_der, lower-case hex
};

// Reads cert.der and key.der from config_dir; when either cannot be read, makes a new
// P-256 key and self-signed certificate and writes both.
Result<TlsIdentity> load_tls_identity(const std::filesystem::path& config_dir);

// A new key pair and certificate for one DNS name, as DER (certificate, PKCS#8 key).
Result<TlsIdentity> generate_tls_identity(const std::string& dns_name);

// TLS 1.2 and 1.3, no client certificates, the one certificate and its key. A pair the
// library refuses is an InvalidData error with the library's text.
Result<TlsServerConfig> build_tls_server_config(const std::vector<uint8_t>& cert_der,
                                                const std::vector<uint8_t>& key_der);

// The last four characters, upper-cased; shown after "…".
std::string short_fingerprint(std::string_view fingerprint);

// The text of the newest error in OpenSSL's queue for this thread (the queue is cleared).
std::string openssl_error_text();

}  // namespace lf
