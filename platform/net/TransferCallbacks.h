#pragma once
// libcurl's callbacks for a transfer of the pool, with the Transfer as their
// user pointer. They run on the thread that drives the multi handle (the
// engine thread or a waiting caller) inside curl_multi_perform and never
// throw through libcurl's frames.

#include <curl/curl.h>

#include <cstddef>

#include "platform/net/CurlPool.h"

namespace platform::net::detail {

// Wakes the transfer's waiters; its mutex is held.
void NotifyLocked(Transfer& t);

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) noexcept;
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept;
int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
               curl_off_t ulNow) noexcept;
// CURLOPT_PREREQFUNCTION: the connection is made and the request is about to go.
int OnConnected(void* user, char*, char*, int, int) noexcept;

}  // namespace platform::net::detail
