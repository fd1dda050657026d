#pragma once
// libcurl, loaded on first use: only the update check and the update download need it, and the
// library brings TLS, LDAP and RTMP libraries with it that the program's start need not map.
#include <curl/curl.h>

#include "vellmar_platform/result.hpp"

namespace vellmar_lib::updates {

// The functions of libcurl that the HTTP client calls.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The soname of the libcurl that the headers describe.
inline constexpr const char* kCurlSoname = "libcurl.so.4";

// Loads the library of this soname and resolves the table, then initialises the library; the error
// names the library or the functions that are missing. The library stays loaded.
vellmar_platform::Result<CurlLibrary> load_curl_library(const char* soname);

// libcurl, loaded on the first call from any thread; later calls return the same table, or the
// same error.
vellmar_platform::Result<const CurlLibrary*> curl_library();

}  // namespace vellmar_lib::updates
