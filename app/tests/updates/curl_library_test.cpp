/*
 * Loads the system curl library through load_curl_library and checks that the resolved function
 * table works, that failures name the library or every missing symbol, and that curl_library hands
 * every thread the same shared table.
 */
#include <gtest/gtest.h>
#include <link.h>

#include <string>
#include <thread>
#include <vector>

#include "curl_library.hpp"

namespace {

using vellmar_lib::updates::curl_library;
using vellmar_lib::updates::CurlLibrary;
using vellmar_lib::updates::kCurlSoname;
using vellmar_lib::updates::load_curl_library;

// The dl_iterate_phdr callback returns 1 when an object's path contains soname, which stops the
// walk and becomes its result, so nonzero means the library is mapped; unnamed entries count as
// empty paths.
bool mapped(const std::string& soname) {
  auto seen = [](dl_phdr_info* info, std::size_t, void* name) -> int {
    const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    return path.find(*static_cast<const std::string*>(name)) != std::string::npos ? 1 : 0;
  };
  return dl_iterate_phdr(seen, const_cast<std::string*>(&soname)) != 0;
}

TEST(UpdateCurlLibrary, LoadsTheSystemLibraryWithEveryFunction) {
  auto loaded = load_curl_library(kCurlSoname);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(mapped(kCurlSoname));
  const CurlLibrary& l = *loaded;
  CURL* handle = l.easy_init();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(l.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"), CURLE_OK);
  // Seeded with -1, so the check proves getinfo wrote 0, the code of a handle that has made no
  // transfer.
  long status = -1;
  EXPECT_EQ(l.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  EXPECT_EQ(status, 0);
  curl_slist* list = l.slist_append(nullptr, "Accept: application/json");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->data, "Accept: application/json");
  l.slist_free_all(list);
  EXPECT_STREQ(l.easy_strerror(CURLE_OK), "No error");
  l.easy_cleanup(handle);
}

TEST(UpdateCurlLibrary, AMissingLibraryIsNamed) {
  auto loaded = load_curl_library("libvellmar-absent-http.so.9");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("the HTTP library could not be loaded: ")) << loaded.error();
  EXPECT_NE(loaded.error().find("libvellmar-absent-http.so.9"), std::string::npos) << loaded.error();
}

TEST(UpdateCurlLibrary, ALibraryWithoutTheFunctionsIsRefusedByName) {
  // zlib is in the process already and has none of them.
  auto loaded = load_curl_library("libz.so.1");
  ASSERT_FALSE(loaded);
  // The message lists all nine missing symbols in this exact order; any change to that set or
  // order breaks the comparison.
  EXPECT_EQ(loaded.error(),
            "the HTTP library libz.so.1 lacks curl_global_init, curl_easy_init, curl_easy_cleanup, curl_easy_setopt, "
            "curl_easy_getinfo, curl_easy_perform, curl_easy_strerror, curl_slist_append, curl_slist_free_all");
}

TEST(UpdateCurlLibrary, ThreadsAskingAtOnceShareOneTable) {
  constexpr int kThreads = 8;
  std::vector<const CurlLibrary*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The threads start with no barrier, so their first calls can overlap; each must still receive
    // the pointer to one table.
    threads.emplace_back([&seen, i] {
      auto l = curl_library();
      if (l) seen[i] = *l;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const CurlLibrary* l : seen) EXPECT_EQ(l, seen[0]);
  EXPECT_NE(seen[0]->easy_perform, nullptr);
}

}  // namespace
