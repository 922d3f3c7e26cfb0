/*
 * Keeps one X509 store for the process, filled from libcurl's built-in CA bundle and directory on
 * the first Get. OnSslContext puts it into each new TLS context by reference.
 */
#include "platform/net/TrustStore.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace platform::net::detail {

TrustStore& TrustStore::Instance() {
  static TrustStore store;
  return store;
}

X509_STORE* TrustStore::Get() {
  std::call_once(loaded_, [this] { LoadSystem(); });
  return store_;
}

TrustStore::TrustStore() : store_(X509_STORE_new()) {}

TrustStore::~TrustStore() { X509_STORE_free(store_); }

void TrustStore::LoadSystem() {
  // The bundle and directory libcurl was built to use.
  CURL* probe = curl_easy_init();
  if (!probe) return;
  char* file = nullptr;
  char* dir = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
  curl_easy_getinfo(probe, CURLINFO_CAPATH, &dir);
  // Load failures are not checked: whatever loaded stays, and the clear below drops the errors so
  // they are not blamed on a later OpenSSL call.
  if (file && *file) X509_STORE_load_file(store_, file);
  if (dir && *dir) X509_STORE_load_path(store_, dir);
  curl_easy_cleanup(probe);
  ERR_clear_error();
}

CURLcode OnSslContext(CURL*, void* sslCtx, void*) {
  X509_STORE* store = TrustStore::Instance().Get();
  if (!store) return CURLE_SSL_CERTPROBLEM;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), store);
  return CURLE_OK;
}

}  // namespace platform::net::detail
