// Built into zantrel_platform_net_testing, for tests and benchmarks only: the
// program never links it.
#include "platform/net/NetTesting.h"

#include "platform/net/CurlPool.h"
#include "platform/net/HandleTable.h"

namespace platform::net {

using detail::CurlPool;
using detail::Handles;

bool TrustCertificateForTesting(std::string_view pem) { return detail::AddTrustedCertificate(pem); }

void ClearCookieStoreForTesting() { CurlPool::Instance().ClearCookies(); }

int OpenHandleCount() { return Handles().Count(); }

int ActiveTransferCount() { return CurlPool::Instance().ActiveCount(); }

}  // namespace platform::net
