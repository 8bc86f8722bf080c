// libcurl, opened on first use instead of linked. Linked, it and the two dozen
// libraries it needs (TLS, Kerberos, LDAP, SSH, IDN...) are loaded and bound
// before main, a good part of the time until the window shows, while nothing
// before the first request needs them. These definitions stand in for the
// libcurl calls the program makes and forward each to the library, which they
// open once; when it cannot be opened, that is said once and every call fails
// the way libcurl itself reports failure (no handle, CURLE_FAILED_INIT).
#include "utils/diagnostics.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

struct CurlApi {
  bool loaded = false;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  char* (*easy_escape)(CURL*, const char*, int) = nullptr;
  void (*free_memory)(void*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
};

template <typename Fn>
bool bind_symbol(void* library, const char* name, Fn& fn, std::string& missing) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  if (!fn && missing.empty()) missing = name;
  return fn != nullptr;
}

CurlApi load() {
  CurlApi api;
  // Never closed: handles and callbacks may outlive any caller.
  void* library = dlopen(TAVIK_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    diag::say(std::string("ERROR: Cannot load " TAVIK_CURL_LIBRARY ": ") + (why ? why : "unknown error") +
              ". Nothing can be downloaded.");
    return api;
  }
  std::string missing;
  bool ok = bind_symbol(library, "curl_global_init", api.global_init, missing);
  ok &= bind_symbol(library, "curl_easy_init", api.easy_init, missing);
  ok &= bind_symbol(library, "curl_easy_setopt", api.easy_setopt, missing);
  ok &= bind_symbol(library, "curl_easy_getinfo", api.easy_getinfo, missing);
  ok &= bind_symbol(library, "curl_easy_perform", api.easy_perform, missing);
  ok &= bind_symbol(library, "curl_easy_cleanup", api.easy_cleanup, missing);
  ok &= bind_symbol(library, "curl_easy_reset", api.easy_reset, missing);
  ok &= bind_symbol(library, "curl_easy_strerror", api.easy_strerror, missing);
  ok &= bind_symbol(library, "curl_easy_escape", api.easy_escape, missing);
  ok &= bind_symbol(library, "curl_free", api.free_memory, missing);
  ok &= bind_symbol(library, "curl_multi_init", api.multi_init, missing);
  ok &= bind_symbol(library, "curl_multi_add_handle", api.multi_add_handle, missing);
  ok &= bind_symbol(library, "curl_multi_remove_handle", api.multi_remove_handle, missing);
  ok &= bind_symbol(library, "curl_multi_perform", api.multi_perform, missing);
  ok &= bind_symbol(library, "curl_multi_poll", api.multi_poll, missing);
  ok &= bind_symbol(library, "curl_multi_info_read", api.multi_info_read, missing);
  ok &= bind_symbol(library, "curl_multi_cleanup", api.multi_cleanup, missing);
  if (!ok) {
    diag::say("ERROR: " TAVIK_CURL_LIBRARY " has no " + missing + ". Nothing can be downloaded.");
    return CurlApi{};
  }
  api.loaded = true;
  return api;
}

const CurlApi& curl() {
  static const CurlApi api = load();  // once, whichever thread asks first
  return api;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

// The value's type follows from the option's number range; each is passed on
// as the type libcurl will read.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  using AnyFunction = void (*)();
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = curl().easy_setopt(handle, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = curl().easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

// Every piece of information is written through a pointer.
CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return curl().easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) { return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT; }

void curl_easy_cleanup(CURL* handle) {
  if (curl().loaded) curl().easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
  if (curl().loaded) curl().easy_reset(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl is not available";
}

char* curl_easy_escape(CURL* handle, const char* text, int length) {
  return curl().loaded ? curl().easy_escape(handle, text, length) : nullptr;
}

void curl_free(void* p) {
  if (curl().loaded) curl().free_memory(p);
}

CURLM* curl_multi_init() { return curl().loaded ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return curl().loaded ? curl().multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().loaded ? curl().multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return curl().loaded ? curl().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd* extra, unsigned int extra_count, int timeout_ms,
                          int* ready) {
  return curl().loaded ? curl().multi_poll(multi, extra, extra_count, timeout_ms, ready) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return curl().loaded ? curl().multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return curl().loaded ? curl().multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

}  // extern "C"
