/*
 * Loads libcurl at run time with dlopen and fills a table of the functions the HTTP client calls.
 * load_curl_library resolves every name before deciding, so one error lists all missing functions.
 * It initialises the library only when the table is complete. curl_library keeps the first result,
 * success or failure, for the rest of the process.
 */
#include "curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace vellmar_lib::updates {

using vellmar_platform::fail;
using vellmar_platform::Result;

Result<CurlLibrary> load_curl_library(const char* soname) {
  // RTLD_NOW binds every symbol at load time, so a broken library fails here. RTLD_LOCAL keeps its
  // symbols out of other libraries' lookups.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(std::string("the HTTP library could not be loaded: ") + (why != nullptr ? why : soname));
  }
  std::string missing;
  // Each slot takes its type from the field, so the cast matches the declared signature. A missing
  // name is appended to a comma-separated list instead of stopping the loop.
  auto resolve = [&]<typename F>(F& slot, const char* name) {
    slot = reinterpret_cast<F>(::dlsym(handle, name));
    if (slot == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
  };
  CurlLibrary l{};
  // curl_global_init is needed only once, here, so it is not kept in the table.
  decltype(&::curl_global_init) global_init = nullptr;
  resolve(global_init, "curl_global_init");
  resolve(l.easy_init, "curl_easy_init");
  resolve(l.easy_cleanup, "curl_easy_cleanup");
  resolve(l.easy_setopt, "curl_easy_setopt");
  resolve(l.easy_getinfo, "curl_easy_getinfo");
  resolve(l.easy_perform, "curl_easy_perform");
  resolve(l.easy_strerror, "curl_easy_strerror");
  resolve(l.slist_append, "curl_slist_append");
  resolve(l.slist_free_all, "curl_slist_free_all");
  if (!missing.empty()) return fail(std::string("the HTTP library ") + soname + " lacks " + missing);
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("the HTTP library could not be initialised");
  return l;
}

Result<const CurlLibrary*> curl_library() {
  // Initialised once; every other thread waits for the first load.
  static const Result<CurlLibrary> loaded = load_curl_library(kCurlSoname);
  // The table lives in a function-local static, so the returned pointer stays valid until the
  // program exits.
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace vellmar_lib::updates
