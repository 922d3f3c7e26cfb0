#pragma once
// Hooks for tests and benchmarks only. They come with the library
// zantrel_platform_net_testing (NetTesting.cpp), which the program never
// links.

#include <string_view>

namespace platform::net {

// Trusts one more CA certificate (PEM) for TLS, besides the system store,
// for the rest of the process. False when the text holds no certificate.
bool TrustCertificateForTesting(std::string_view pem);

// Forgets every cookie of the shared store.
void ClearCookieStoreForTesting();

// Handles of this layer still open, and transfers still held by the
// connection pool (abandoned ones are dropped shortly after their close).
int OpenHandleCount();
int ActiveTransferCount();

}  // namespace platform::net
