/*
 * Tests load_tls_identity, which on first use creates a key and a certificate as key.der and
 * cert.der in the given directory and later reads them back. It also tests
 * build_tls_server_config, which is where a key that does not match its certificate is caught. The
 * checks cover the exact key layout and file permissions, the openssl command's reading of the
 * certificate, reuse of the files, a new pair after a lost key, a mismatched pair and a failed
 * write. The fingerprint checked throughout is the SHA-256 hex of the certificate file.
 */
#include "store/tls_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/secrets.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace lf {
namespace {

using test::read_file;
using test::TempDir;

ino_t inode_of(const std::filesystem::path& p) {
  // The stat buffer is zeroed, so a failed stat gives inode 0 rather than stale data.
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_ino;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search restarts one character past each hit, so overlapping matches are counted too.
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(TlsIdentity, FirstStartMakesTheExactFiles) {
  TempDir dir;
  auto id = load_tls_identity(dir.path());
  ASSERT_TRUE(id) << id.error().text;

  const std::string key = read_file(dir.path() / "key.der");
  const std::string cert = read_file(dir.path() / "cert.der");
  // The later checks read key.der at fixed offsets, which only hold while its length is exactly
  // 138 bytes.
  ASSERT_EQ(key.size(), 138u);
  EXPECT_EQ(key.substr(0, 6), std::string("\x30\x81\x87\x02\x01\x00", 6));
  // The ECPrivateKey: version 1, the 32-byte scalar, then straight to [1] with the public point.
  EXPECT_EQ(key.substr(27, 9), std::string("\x04\x6d\x30\x6b\x02\x01\x01\x04\x20", 9));
  EXPECT_EQ(key.substr(68, 6), std::string("\xa1\x44\x03\x42\x00\x04", 6));
  EXPECT_EQ(std::string(id->key_der.begin(), id->key_der.end()), key);
  EXPECT_EQ(std::string(id->cert_der.begin(), id->cert_der.end()), cert);
  EXPECT_EQ(id->fingerprint, sha256_hex(cert));

  struct stat st {};
  stat((dir.path() / "key.der").c_str(), &st);
  // The permission bits must be exactly owner read and write, for the key and the certificate
  // alike.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  stat((dir.path() / "cert.der").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without openssl the test stops here as skipped; the file checks above have already run.
  if (!test::have_program("openssl")) GTEST_SKIP() << "openssl command missing (scripts/setup installs it)";
  auto text = test::run_command(
      {"openssl", "x509", "-inform", "DER", "-in", (dir.path() / "cert.der").string(), "-noout", "-text"});
  ASSERT_EQ(text.exit_code, 0) << text.out;
  EXPECT_NE(text.out.find("Version: 3 (0x2)"), std::string::npos) << text.out;
  // Two lines are expected: one for the algorithm named inside the certificate and one for the
  // signature printed after it.
  EXPECT_EQ(count(text.out, "Signature Algorithm: ecdsa-with-SHA256"), 2u) << text.out;
  EXPECT_NE(text.out.find("Not Before: Jan  1 00:00:00 1975 GMT"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Not After : Jan  1 00:00:00 4096 GMT"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("NIST CURVE: P-256"), std::string::npos) << text.out;
  EXPECT_EQ(count(text.out, "DNS:"), 1u) << text.out;
  EXPECT_EQ(count(text.out, "X509v3 Subject Alternative Name"), 1u);
  // "X509v3 " appears in the extensions heading and in the subject alternative name, so a count of
  // two leaves no room for another extension.
  EXPECT_EQ(count(text.out, "X509v3 "), 2u) << "no other extension expected\n" << text.out;

  auto der = test::run_command(
      {"openssl", "pkey", "-inform", "DER", "-in", (dir.path() / "key.der").string(), "-noout", "-check"});
  EXPECT_EQ(der.exit_code, 0) << der.out;
}

TEST(TlsIdentity, SecondStartReusesBothFilesAndKeyLossMakesANewPair) {
  TempDir dir;
  auto first = load_tls_identity(dir.path());
  ASSERT_TRUE(first);
  // The inode shows whether the file was replaced; equal fingerprints alone would not catch a
  // rewrite with the same bytes.
  const ino_t cert_inode = inode_of(dir.path() / "cert.der");
  auto second = load_tls_identity(dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  EXPECT_EQ(inode_of(dir.path() / "cert.der"), cert_inode);  // nothing rewritten

  std::filesystem::remove(dir.path() / "key.der");
  // With the key gone, a new pair is made: the fingerprint changes, matches the new certificate
  // file, and the pair builds a config.
  auto third = load_tls_identity(dir.path());
  ASSERT_TRUE(third);
  EXPECT_NE(third->fingerprint, first->fingerprint);
  EXPECT_EQ(third->fingerprint, sha256_hex(read_file(dir.path() / "cert.der")));
  EXPECT_TRUE(build_tls_server_config(third->cert_der, third->key_der));
}

TEST(TlsIdentity, MismatchedPairIsRefusedAndLeftAlone) {
  TempDir a, b;
  auto ida = load_tls_identity(a.path());
  auto idb = load_tls_identity(b.path());
  ASSERT_TRUE(ida && idb);
  std::filesystem::copy_file(b.path() / "key.der", a.path() / "key.der",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string cert_before = read_file(a.path() / "cert.der");

  // Loading does not compare the key with the certificate. The mismatch only shows when the config
  // is built, as InvalidData, and both files stay as they were.
  auto loaded = load_tls_identity(a.path());
  ASSERT_TRUE(loaded);
  auto config = build_tls_server_config(loaded->cert_der, loaded->key_der);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind, ErrorKind::InvalidData);
  EXPECT_FALSE(config.error().text.empty());
  EXPECT_EQ(read_file(a.path() / "cert.der"), cert_before);
  EXPECT_EQ(read_file(a.path() / "key.der"), read_file(b.path() / "key.der"));

  auto garbage = build_tls_server_config(loaded->cert_der, std::vector<uint8_t>{1, 2, 3});
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, ErrorKind::InvalidData);
}

TEST(TlsIdentity, FailedCertificateWriteLeavesTheKeyUnwritten) {
  TempDir dir;
  // A directory at the certificate's path makes the certificate step fail with an OS error, after
  // which no key.der may exist.
  std::filesystem::create_directory(dir.path() / "cert.der");  // cannot be read nor replaced
  auto id = load_tls_identity(dir.path());
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().text.find("os error"), std::string::npos) << id.error().text;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "key.der"));
}

TEST(TlsIdentity, ShortFingerprint) {
  // The result is the last four characters, upper-cased. Shorter input is kept whole, and empty
  // input stays empty.
  EXPECT_EQ(short_fingerprint(std::string(60, '0') + "9f0a"), "9F0A");
  EXPECT_EQ(short_fingerprint("ab"), "AB");
  EXPECT_EQ(short_fingerprint(""), "");
}

}  // namespace
}  // namespace lf
