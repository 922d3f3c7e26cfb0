/* What a request's own libcurl easy handle costs, against one handle kept and
 * reset: per request, a handle made, set up the way the program sets one up
 * (the options that take work: URL, protocols, agent, proxy, TLS, callbacks),
 * added to a multi handle, taken off and ended; against the same with one
 * handle reset each time. No transfer: the network part of a request is the
 * same either way. Prints CPU microseconds per request for each, the median
 * of five rounds.
 *
 *   easy_handle_cost [requests per round]
 */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static size_t Sink(char* data, size_t size, size_t count, void* user) {
  (void)data;
  (void)user;
  return size * count;
}

static void SetUp(CURL* e, CURLSH* share, char* errors) {
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(e, CURLOPT_URL, "https://www.okx.com/api/v5/market/ticker?instId=EOS-USD-990327");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CAINFO, (char*)NULL);
  curl_easy_setopt(e, CURLOPT_CAPATH, (char*)NULL);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Sink);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, Sink);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
}

static double CpuMicros(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int Less(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 20000;
  if (n <= 0) n = 20000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  char errors[CURL_ERROR_SIZE];
  double fresh[5], reset[5];
  for (int round = 0; round < 5; ++round) {
    double t0 = CpuMicros();
    for (int i = 0; i < n; ++i) {
      CURL* e = curl_easy_init();
      SetUp(e, share, errors);
      curl_multi_add_handle(multi, e);
      curl_multi_remove_handle(multi, e);
      curl_easy_cleanup(e);
    }
    double t1 = CpuMicros();
    CURL* kept = curl_easy_init();
    for (int i = 0; i < n; ++i) {
      curl_easy_reset(kept);
      SetUp(kept, share, errors);
      curl_multi_add_handle(multi, kept);
      curl_multi_remove_handle(multi, kept);
    }
    double t2 = CpuMicros();
    curl_easy_cleanup(kept);
    fresh[round] = (t1 - t0) / n;
    reset[round] = (t2 - t1) / n;
  }
  qsort(fresh, 5, sizeof fresh[0], Less);
  qsort(reset, 5, sizeof reset[0], Less);
  printf("a handle made and ended per request  %.2f us CPU (median of 5 rounds of %d)\n", fresh[2], n);
  printf("one handle kept, reset per request   %.2f us CPU\n", reset[2]);
  curl_multi_cleanup(multi);
  curl_share_cleanup(share);
  curl_global_cleanup();
  return 0;
}
