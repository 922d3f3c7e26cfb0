// Built into zantrel_platform_net_testing, for tests and benchmarks only: the
// program never links it.
#include "platform/net/NetTesting.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "platform/net/CurlPool.h"
#include "platform/net/HandleTable.h"
#include "platform/net/TrustStore.h"

namespace platform::net {

using detail::CurlPool;
using detail::Handles;

bool TrustCertificateForTesting(std::string_view pem) {
  X509_STORE* store = detail::TrustStore::Instance().Get();
  if (!store) return false;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  bool any = false;
  // Reads one certificate after another until none is left. That last failed read leaves an error
  // on OpenSSL's queue, which the clear below removes.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the certificate is freed here either way.
    if (X509_STORE_add_cert(store, cert) == 1) any = true;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
  return any;
}

void ClearCookieStoreForTesting() {
  // A throwaway easy handle joined to the pool's share handle makes "ALL" erase the shared
  // cookies. It is detached again before its cleanup.
  CurlPool::Instance().WithShare([](void* share) {
    if (CURL* e = curl_easy_init()) {
      curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(share));
      curl_easy_setopt(e, CURLOPT_COOKIELIST, "ALL");
      curl_easy_setopt(e, CURLOPT_SHARE, nullptr);
      curl_easy_cleanup(e);
    }
  });
}

int OpenHandleCount() { return Handles().Count(); }

int ActiveTransferCount() { return CurlPool::Instance().ActiveCount(); }

}  // namespace platform::net
