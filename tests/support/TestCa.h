#pragma once
// A throw-away certificate authority made in memory for one test run.

#include <string>
#include <vector>

namespace testing_support {

struct CertAndKey {
  std::string certPem;
  std::string keyPem;
};

class TestCa {
 public:
  explicit TestCa(const std::string& commonName);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& CertPem() const { return ca_.certPem; }
  // A server certificate for the given DNS names and IP addresses.
  CertAndKey Issue(const std::vector<std::string>& dnsNames,
                   const std::vector<std::string>& ips) const;
  // The same for DNS names, but valid only from 30 days ago until yesterday.
  CertAndKey IssueExpired(const std::vector<std::string>& dnsNames) const;

 private:
  CertAndKey IssueValid(const std::vector<std::string>& dnsNames,
                        const std::vector<std::string>& ips, long fromSeconds,
                        long toSeconds) const;

  CertAndKey ca_;
  void* key_;   // EVP_PKEY
  void* cert_;  // X509
};

// A CA made once per process and trusted by the Internet layer from the
// first call on, and a certificate it issued for the loopback server
// (localhost and 127.0.0.1).
const TestCa& TrustedTestCa();
const CertAndKey& LoopbackCertificate();

}  // namespace testing_support
