/* The floor that poll_bench sets the program against: the same ticker
 * request once a second on one kept-alive libcurl easy handle, the answer
 * searched for "last", the wait a clock_nanosleep to the next second. Runs
 * until it is ended.
 *
 *   poll_floor URL [--steered]
 *
 * --steered  each request waits for a line on standard input that gives its
 *            time, CLOCK_MONOTONIC in nanoseconds, and goes at that time (a
 *            time already past: at once); ends when the input does.
 */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct Body {
  char data[64 * 1024];
  size_t size;
};

static size_t Collect(char* bytes, size_t size, size_t count, void* user) {
  struct Body* body = user;
  const size_t n = size * count;
  const size_t room = sizeof body->data - 1 - body->size;
  const size_t take = n < room ? n : room;
  memcpy(body->data + body->size, bytes, take);
  body->size += take;
  body->data[body->size] = 0;
  return n;
}

int main(int argc, char** argv) {
  static struct Body body;
  const int steered = argc == 3 && strcmp(argv[2], "--steered") == 0;
  if (argc != 2 && !steered) {
    fprintf(stderr, "usage: poll_floor URL [--steered]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, argv[1]);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "poll_floor"); /* how poll_bench tells it apart */
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  unsigned long found = 0;
  for (;;) {
    if (steered) {
      char line[64];
      if (!fgets(line, sizeof line, stdin)) return 0;
      const long long at = strtoll(line, NULL, 10);
      next.tv_sec = at / 1000000000;
      next.tv_nsec = at % 1000000000;
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
      }
    }
    body.size = 0;
    body.data[0] = 0;
    if (curl_easy_perform(handle) == CURLE_OK && strstr(body.data, "last")) ++found;
    if (steered) continue;
    next.tv_sec += 1;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
    }
  }
}
