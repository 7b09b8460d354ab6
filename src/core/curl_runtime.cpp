// libcurl, bound at its first use instead of at start-up.
//
// libcurl brings some thirty libraries with it (TLS, Kerberos, LDAP, SSH, IDN…), and binding them
// was most of what a start of `orvanta call` cost although most calls never open a connection.
// The program therefore does not link libcurl: the few functions it calls are defined here and
// forward to the system's libcurl, opened the first time one of them runs. When it cannot be
// opened, the functions answer as libcurl does when it is out of resources (no handle, an error
// code), which the callers already turn into their own French texts.
// Our definitions below must not meet the header's type-checking macros of the same names.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct CurlApi {
  CURLcode (*global_init)(long) = nullptr;
  curl_version_info_data* (*version_info)(CURLversion) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  void (*free)(void*) = nullptr;
  bool ready = false;
};

template <typename F>
bool bind(void* lib, const char* name, F& target) {
  target = reinterpret_cast<F>(::dlsym(lib, name));
  return target != nullptr;
}

const CurlApi& api() {
  static CurlApi a;
  static std::once_flag once;
  std::call_once(once, [] {
    // The soname of the ABI the headers describe; the library stays loaded for the process's life.
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "[Orvanta] libcurl indisponible : %s\n", ::dlerror());
      return;
    }
    a.ready = bind(lib, "curl_global_init", a.global_init) && bind(lib, "curl_version_info", a.version_info) &&
              bind(lib, "curl_easy_init", a.easy_init) && bind(lib, "curl_easy_cleanup", a.easy_cleanup) &&
              bind(lib, "curl_easy_perform", a.easy_perform) && bind(lib, "curl_easy_setopt", a.easy_setopt) &&
              bind(lib, "curl_easy_getinfo", a.easy_getinfo) && bind(lib, "curl_easy_strerror", a.easy_strerror) &&
              bind(lib, "curl_slist_append", a.slist_append) && bind(lib, "curl_slist_free_all", a.slist_free_all) &&
              bind(lib, "curl_url", a.url) && bind(lib, "curl_url_cleanup", a.url_cleanup) &&
              bind(lib, "curl_url_set", a.url_set) && bind(lib, "curl_url_get", a.url_get) &&
              bind(lib, "curl_free", a.free);
    if (!a.ready) std::fprintf(stderr, "[Orvanta] libcurl incomplète : %s\n", ::dlerror());
  });
  return a;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto& a = api();
  return a.ready ? a.global_init(flags) : CURLE_FAILED_INIT;
}

curl_version_info_data* curl_version_info(CURLversion stamp) {
  const auto& a = api();
  return a.ready ? a.version_info(stamp) : nullptr;
}

CURL* curl_easy_init() {
  const auto& a = api();
  return a.ready ? a.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  // Only a handle the library made can reach here, so the library is there.
  if (handle != nullptr) api().easy_cleanup(handle);
}

CURLcode curl_easy_perform(CURL* handle) { return api().easy_perform(handle); }

// The option's number tells the kind of its one argument (libcurl's own CURLOPTTYPE ranges), so it
// is read from the list with its real type and handed on as such.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  const auto& a = api();
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = a.easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = a.easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = a.easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = a.easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = a.easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

// Every piece of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return api().easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  const auto& a = api();
  return a.ready ? a.easy_strerror(code) : "libcurl indisponible";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto& a = api();
  return a.ready ? a.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list != nullptr) api().slist_free_all(list);
}

CURLU* curl_url() {
  const auto& a = api();
  return a.ready ? a.url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  if (handle != nullptr) api().url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags) {
  return api().url_set(handle, part, content, flags);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart part, char** out, unsigned int flags) {
  return api().url_get(handle, part, out, flags);
}

void curl_free(void* p) {
  if (p != nullptr) api().free(p);
}

}  // extern "C"
