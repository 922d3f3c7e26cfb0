/*
 * Builds a self-signed P-256 certificate authority with OpenSSL and issues server certificates
 * signed by it, each returned as PEM text with its key. NewCert fills in the common fields and the
 * validity window, AddExtension attaches extensions with the CA as issuer, and the CA's key signs
 * every certificate. One CA per process is trusted by the platform's network code, and a single
 * localhost certificate issued by it is shared.
 */
#include "tests/support/TestCa.h"

#include <cstdlib>

#include "platform/net/NetTesting.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace testing_support {
namespace {

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

// The data pointer belongs to the BIO, so the text is copied into the string before BIO_free.
std::string PemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string PemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Naming the issuer lets the authority key identifier copy the issuer's subject key id; for the
  // CA itself, cert and issuer are the same.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Valid from `fromSeconds` to `toSeconds`, both counted from now.
X509* NewCert(EVP_PKEY* key, const std::string& cn, X509* issuer, long fromSeconds = -3600,
              long toSeconds = 7 * 24 * 3600) {
  // The atomic counter gives each certificate made in the process its own serial number, starting
  // at 1.
  static std::atomic<long> serial{1};
  X509* cert = X509_new();
  // A version value of 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), toSeconds);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Without an issuer the certificate names itself, which makes it self-signed.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

}  // namespace

TestCa::TestCa(const std::string& commonName) {
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert(key, commonName, nullptr);
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // It is computed from the public key, and issued certificates refer to it through their
  // authority key identifier.
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());
  key_ = key;
  cert_ = cert;
  ca_ = {PemOf(cert), PemOf(key)};
}

TestCa::~TestCa() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

CertAndKey TestCa::Issue(const std::vector<std::string>& dnsNames,
                         const std::vector<std::string>& ips) const {
  return IssueValid(dnsNames, ips, -3600, 7 * 24 * 3600);
}

CertAndKey TestCa::IssueExpired(const std::vector<std::string>& dnsNames) const {
  constexpr long kDay = 24 * 3600;
  // Valid from 30 days ago until one day ago, so it has already expired.
  return IssueValid(dnsNames, {}, -30 * kDay, -kDay);
}

CertAndKey TestCa::IssueValid(const std::vector<std::string>& dnsNames,
                              const std::vector<std::string>& ips, long fromSeconds,
                              long toSeconds) const {
  auto* caCert = static_cast<X509*>(cert_);
  EVP_PKEY* key = NewKey();
  // The common name is the first DNS name, or "server" when there is none.
  X509* cert =
      NewCert(key, dnsNames.empty() ? "server" : dnsNames[0], caCert, fromSeconds, toSeconds);
  std::string san;
  for (const auto& d : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
  AddExtension(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, caCert, NID_ext_key_usage, "serverAuth");
  if (!san.empty()) AddExtension(cert, caCert, NID_subject_alt_name, san);
  AddExtension(cert, caCert, NID_authority_key_identifier, "keyid");
  // It is signed with the CA's key; the new key is only handed back as PEM.
  X509_sign(cert, static_cast<EVP_PKEY*>(key_), EVP_sha256());
  CertAndKey out{PemOf(cert), PemOf(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

const TestCa& TrustedTestCa() {
  static const TestCa* ca = [] {
    // If the platform refuses to trust the CA, the process aborts.
    auto* made = new TestCa("Zantrel Test CA");  // lives as long as the process
    if (!platform::net::TrustCertificateForTesting(made->CertPem())) std::abort();
    return made;
  }();
  return *ca;
}

const CertAndKey& LoopbackCertificate() {
  // Issued once, on first use, for the name localhost and the address 127.0.0.1.
  static const CertAndKey cert = TrustedTestCa().Issue({"localhost"}, {"127.0.0.1"});
  return cert;
}

}  // namespace testing_support
