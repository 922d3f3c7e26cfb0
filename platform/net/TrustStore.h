#pragma once
// The CA store every TLS connection verifies against: the bundle and
// directory libcurl was built to use. Parsing the system bundle costs about
// 20 ms of CPU, so it is loaded once for the process and handed to every new
// TLS context instead of libcurl parsing it per connection.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <mutex>

namespace platform::net::detail {

class TrustStore {
 public:
  static TrustStore& Instance();
  // The store, loaded at the first call; null when it could not be made.
  X509_STORE* Get();

 private:
  TrustStore();
  ~TrustStore();
  void LoadSystem();

  X509_STORE* store_;
  std::once_flag loaded_;
};

// libcurl's CURLOPT_SSL_CTX_FUNCTION: the new TLS context verifies against
// the store.
CURLcode OnSslContext(CURL*, void* sslCtx, void*);

}  // namespace platform::net::detail
