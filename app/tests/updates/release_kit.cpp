/*
 * Test helpers that build a signed release and serve it from a local HTTPS peer. Keys and
 * signatures come from /usr/bin/minisign, run through run_checked with a log file in the key
 * folder. make_tar_gz builds ustar archive bytes by hand and compresses them with zlib's gzip
 * wrapper. ReleaseHost ties together the peer, a signing key, an installed 0.3.2 application
 * folder and updater settings pointing at them; publish serves an artifact at a path named by its
 * sha-256 digest, plus a manifest that points to it.
 */
#include "release_kit.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vellmar_platform/digest.hpp"

namespace vellmar_test {

namespace fs = std::filesystem;

// -f overwrites existing key files and -W sets no password; the public key is kept as padded
// Base64 of the whole file, the form the updater setting takes.
SigningKey make_signing_key(const fs::path& folder, const std::string& name) {
  SigningKey key;
  key.public_file = folder / (name + ".pub");
  key.secret_file = folder / (name + ".key");
  run_checked({"/usr/bin/minisign", "-G", "-f", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()},
              folder / "minisign.log");
  key.public_base64 = base64_padded(read_file(key.public_file));
  return key;
}

std::string base64_padded(std::string_view bytes) {
  std::string out = vellmar_platform::base64_unpadded(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

std::string sign_release(const SigningKey& key, std::string_view bytes, const std::string& trusted_comment,
                         bool legacy) {
  // Pre-increment numbering keeps the files of successive calls distinct within the key folder.
  static int counter = 0;
  const fs::path folder = key.secret_file.parent_path();
  const fs::path data = folder / fmt::format("signed-{}.bin", ++counter);
  const fs::path sig = folder / fmt::format("signed-{}.minisig", counter);
  write_file(data, bytes);
  std::vector<std::string> argv = {"/usr/bin/minisign", "-S"};
  if (legacy) argv.push_back("-l");
  for (const auto& a : {std::string("-s"), key.secret_file.string(), std::string("-m"), data.string(),
                        std::string("-x"), sig.string(), std::string("-t"), trusted_comment}) {
    argv.push_back(a);
  }
  run_checked(argv, folder / "minisign.log");
  std::string text = read_file(sig);
  // The data and signature files are removed once read, so only the Base64 text is kept.
  fs::remove(data);
  fs::remove(sig);
  return base64_padded(text);
}

namespace {

void put_octal(char* field, std::size_t width, std::uint64_t value) {
  // width - 1 digits and a NUL.
  std::string digits = fmt::format("{:0{}o}", value, width - 1);
  std::memcpy(field, digits.data(), width - 1);
  field[width - 1] = '\0';
}

std::string gzip(const std::string& plain) {
  z_stream z{};
  // Level 6, and 15 + 16 window bits, which select a 32 KiB window with a gzip header and trailer
  // instead of zlib's.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound plus slack lets a single Z_FINISH call finish the stream; any other result
  // throws.
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  // total_out is the compressed size written, so the unused buffer tail is cut off.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string make_tar_gz(const std::vector<TarItem>& items) {
  std::string tar;
  // Builds one 512-byte ustar header (name, mode, uid and gid 0, size, a fixed modification time,
  // type, link, and the ustar magic and version), then appends the data padded to a multiple of
  // 512 bytes.
  auto block = [&](std::string_view name, char type, std::string_view data, std::string_view link, unsigned mode) {
    char h[512] = {};
    std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 100));
    put_octal(h + 100, 8, mode);
    put_octal(h + 108, 8, 0);
    put_octal(h + 116, 8, 0);
    put_octal(h + 124, 12, data.size());
    put_octal(h + 136, 12, 1700000000);
    // The checksum is summed with its own field set to eight spaces, as ustar requires, then
    // written as six octal digits, a NUL and a space.
    std::memset(h + 148, ' ', 8);
    h[156] = type;
    std::memcpy(h + 157, link.data(), link.size());
    std::memcpy(h + 257, "ustar\0" "00", 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::string chk = fmt::format("{:06o}", sum);
    std::memcpy(h + 148, chk.data(), 6);
    h[154] = '\0';
    h[155] = ' ';
    tar.append(h, 512);
    tar += data;
    // For example, 700 bytes get 324 zero bytes to reach 1024; an exact multiple of 512 gets none.
    tar.append((512 - data.size() % 512) % 512, '\0');
  };
  // A name or link target that a header field cannot hold (too long, or with a NUL byte) goes into
  // a GNU long-name or long-link record before the entry.
  auto too_long = [](const std::string& text) { return text.size() > 100 || text.find('\0') != std::string::npos; };
  for (const auto& item : items) {
    // The long-name record holds the full path plus a NUL; the header that follows still gets the
    // first 100 bytes of the name.
    if (too_long(item.path)) block("././@LongLink", 'L', item.path + std::string(1, '\0'), "", 0644);
    if (too_long(item.link)) block("././@LongLink", 'K', item.link + std::string(1, '\0'), "", 0644);
    // Only regular files ('0') carry data; for other types the header size is 0 and item.data is
    // left out.
    block(item.path, item.type, item.type == '0' ? std::string_view(item.data) : std::string_view(),
          std::string_view(item.link).substr(0, std::min<std::size_t>(item.link.size(), 100)), item.mode);
  }
  // Two zero blocks mark the end of the archive.
  tar.append(1024, '\0');
  return gzip(tar);
}

std::string sha256_hex(std::string_view bytes) {
  return vellmar_platform::hex_lower(*vellmar_platform::Sha256::of(bytes));
}

// notes and pub_date are fixed; the signature goes in as given, so callers pass the Base64 text
// from sign_release.
std::string linux_manifest(const std::string& version, const std::string& url, const std::string& signature) {
  nlohmann::json m = {{"version", version},
                      {"notes", "Fixes."},
                      {"pub_date", "2026-12-01T10:00:00Z"},
                      {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  return m.dump();
}

// Members are initialised in declaration order: peer_, then dir_, then key_, which needs dir_'s
// path.
ReleaseHost::ReleaseHost() : dir_("vellmar-release"), key_(make_signing_key(dir_.path(), "release")) {
  // Proxies from the environment would take the loopback requests elsewhere.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  // The installed folder holds an executable and a file whose text marks it as present only in
  // 0.3.2.
  app_folder_ = dir_ / "apps" / "Vellmar";
  write_file(app_folder_ / "bin" / "vellmar", "old executable");
  write_file(app_folder_ / "share" / "old-only.txt", "only in 0.3.2");
}

vellmar_lib::updates::UpdaterSettings ReleaseHost::settings() const {
  vellmar_lib::updates::UpdaterSettings s;
  // The endpoint keeps the {{target}}, {{arch}} and {{current_version}} placeholders for the
  // updater to fill; with linux, x86_64 and 0.3.2 they give kManifestPath.
  s.endpoints = {peer_.url("/vellmar/updates/stable/{{target}}/{{arch}}/{{current_version}}")};
  s.update_host = peer_.host_name();
  s.pubkey = key_.public_base64;
  s.current_version = "0.3.2";
  s.app_folder = app_folder_;
  s.ca_file = peer_.ca_file();
  s.connect_to = vellmar_lib::updates::ConnectTo{"127.0.0.1", peer_.port()};
  return s;
}

std::string ReleaseHost::file_path(std::string_view digest, std::string_view file_name) const {
  return fmt::format("/vellmar/updates/files/{}/{}", digest, file_name);
}

std::string ReleaseHost::file_url(std::string_view digest, std::string_view file_name) const {
  return peer_.url(file_path(digest, file_name));
}

std::string ReleaseHost::publish(const std::string& artifact, const std::string& version, const std::string& signature) {
  // The digest segment of the path is the artifact's sha-256, so different bytes get a different
  // address.
  const std::string digest = sha256_hex(artifact);
  const std::string path = file_path(digest);
  peer_.route(path, HttpsResponse::with_body(artifact));
  // The manifest carries the full URL of that path, so the updater fetches the artifact from the
  // same peer.
  offer_manifest(linux_manifest(version, file_url(digest), signature));
  return path;
}

void ReleaseHost::offer_manifest(const std::string& body) {
  HttpsResponse r = HttpsResponse::with_body(body);
  r.headers = {{"Content-Type", "application/json"}};
  peer_.route(std::string(kManifestPath), r);
}

}  // namespace vellmar_test
