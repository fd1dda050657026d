/*
 * Parses and judges an update manifest: a JSON object with a version, optional notes and pub_date,
 * and either a per-platform map of url and signature or a top-level url and signature.
 * parse_manifest watches the parse through DuplicateFinder to refuse repeated known fields, then
 * checks each field's type and form. evaluate_manifest compares the version with the running one
 * and picks the platform entry for the target, producing the UpdateRecord the updater acts on.
 */
#include "vellmar_lib/updates/manifest.hpp"

#include <set>

#include <fmt/format.h>

namespace vellmar_lib::updates {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;
using nlohmann::json;

namespace {

// Reads exactly n decimal digits starting at at, refusing when they would run past the end, so
// callers need no separate length check.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; callers check this first.
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Where a manifest field appears: at the top level, or in an entry of `platforms`.
struct DuplicateFinder {
  struct Frame {
    bool object = false;
    std::string opening_key;  // the key under which this value stands in its parent
    std::string last_key;
    std::set<std::string> keys;
  };
  std::vector<Frame> stack;
  std::optional<std::string> duplicate;

  // Each object or array opens a frame. A value inside an object records the key it stood under,
  // which lets key() tell the platforms map from other objects.
  void start(bool object) {
    Frame f;
    f.object = object;
    if (!stack.empty() && stack.back().object) f.opening_key = stack.back().last_key;
    stack.push_back(std::move(f));
  }

  // A repeated manifest field would be read from one of its values and silently drop the other.
  void key(const std::string& name) {
    Frame& f = stack.back();
    f.last_key = name;
    std::string field = name;
    bool known = false;
    // Depth 1 is the top object, where "name" counts as "version", so giving both is a duplicate.
    // Depth 3 is an entry object inside the top-level platforms map. Repeats of unknown keys, or
    // of known names elsewhere, pass; only the first duplicate is kept.
    if (stack.size() == 1) {
      if (field == "name") field = "version";
      known = field == "version" || field == "notes" || field == "pub_date" ||
              field == "platforms" || field == "url" || field == "signature";
    } else if (stack.size() == 3 && stack[1].object && stack[1].opening_key == "platforms") {
      known = field == "url" || field == "signature";
    }
    if (!f.keys.insert(field).second && known && !duplicate) duplicate = field;
  }
};

// A missing key and JSON null both give an empty value; any other non-string is an error.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(fmt::format("`{}` is not a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

Result<Url> absolute_url(const std::string& text, std::string_view where) {
  auto url = parse_url(text);
  if (!url) return fail(fmt::format("{} is not an absolute URL: {}", where, url.error()));
  return url;
}

}  // namespace

// Most specific first: target-arch-bundle_type, then target-arch.
std::vector<std::string> platform_keys(const UpdateTarget& target) {
  return {fmt::format("{}-{}-{}", target.target, target.arch, target.bundle_type),
          fmt::format("{}-{}", target.target, target.arch)};
}

// Checks a date, 'T', a time, an optional fraction of at least one digit, then 'Z' or a ±hh:mm
// offset, with nothing after. Twenty characters is the shortest form: 'Z' and no fraction.
bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return false;
  // Days are checked against the real month, so the 29th of February passes only in leap years. A
  // second of 60 passes here and is judged below.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t p = 19;
  if (s[p] == '.') {
    std::size_t start = ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    if (p == start) return false;
  }
  int offset_minutes = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    // The offset needs two digits, a colon at p+3 and two more digits; p+3 >= size rules out an
    // offset cut short.
    if (!digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' ||
        !digits(s, p + 4, 2, om) || oh > 23 || om > 59)
      return false;
    offset_minutes = (s[p] == '+' ? 1 : -1) * (oh * 60 + om);
    p += 6;
  } else {
    return false;
  }
  if (p != s.size()) return false;
  if (second == 60) {
    // A leap second exists only as the last second of a month in UTC.
    int utc = hour * 60 + minute - offset_minutes;  // minutes into the local day, shifted to UTC
    int y = year, m = month, d = day;
    // Example: 00:59:60 at +01:00 on the first of a month gives utc = 59 - 60 = -1. That becomes
    // 1439 on the last day of the month before, so it is accepted. 23:59:60 at +01:00 gives 1379
    // and is refused.
    if (utc < 0) {
      utc += 24 * 60;
      if (--d == 0) {
        if (--m == 0) {
          m = 12;
          --y;
        }
        d = days_in_month(y, m);
      }
    } else if (utc >= 24 * 60) {
      utc -= 24 * 60;
      if (++d > days_in_month(y, m)) {
        d = 1;
        if (++m == 13) {
          m = 1;
          ++y;
        }
      }
    }
    if (utc != 23 * 60 + 59 || d != days_in_month(y, m)) return false;
  }
  return true;
}

Result<Manifest> parse_manifest(std::string_view body) {
  DuplicateFinder finder;
  // With allow_exceptions false, a parse error yields a discarded value instead of throwing. The
  // callback keeps every value and only watches keys.
  json raw = json::parse(
      body,
      [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
          case json::parse_event_t::object_start: finder.start(true); break;
          case json::parse_event_t::array_start: finder.start(false); break;
          case json::parse_event_t::object_end:
          case json::parse_event_t::array_end: finder.stack.pop_back(); break;
          case json::parse_event_t::key: finder.key(parsed.get<std::string>()); break;
          case json::parse_event_t::value: break;
        }
        return true;
      },
      /*allow_exceptions=*/false);
  if (raw.is_discarded()) return fail("the answer is not JSON");
  if (!raw.is_object()) return fail("the manifest is not a JSON object");
  if (finder.duplicate) return fail(fmt::format("duplicate field `{}`", *finder.duplicate));

  Manifest m;
  const json* version = nullptr;
  // When both "version" and "name" are present, "name" would win, but that case was already
  // refused as a duplicate.
  if (auto it = raw.find("version"); it != raw.end()) version = &*it;
  if (auto it = raw.find("name"); it != raw.end()) version = &*it;
  if (version == nullptr) return fail("missing field `version`");
  if (!version->is_string()) return fail("`version` is not a string");
  auto parsed_version = parse_version(version->get<std::string>());
  if (!parsed_version) return fail("`version` is not a semantic version: " + parsed_version.error());
  m.version = std::move(*parsed_version);

  auto notes = optional_string(raw, "notes");
  if (!notes) return propagate(notes);
  m.notes = std::move(*notes);

  auto pub_date = optional_string(raw, "pub_date");
  if (!pub_date) return propagate(pub_date);
  if (*pub_date && !is_rfc3339(**pub_date)) return fail("invalid value for `pub_date`");
  m.pub_date = std::move(*pub_date);

  // A null platforms is treated as absent.
  if (auto it = raw.find("platforms"); it != raw.end() && !it->is_null()) {
    if (!it->is_object()) return fail("`platforms` is not an object");
    std::map<std::string, PlatformEntry> platforms;
    for (const auto& [key, entry] : it->items()) {
      if (!entry.is_object()) return fail(fmt::format("platform `{}` is not an object", key));
      auto url = optional_string(entry, "url");
      if (!url) return propagate(url);
      auto signature = optional_string(entry, "signature");
      if (!signature) return propagate(signature);
      // The types of url and signature are checked before their presence, so a wrong type reports
      // the type error.
      if (!*url) return fail(fmt::format("platform `{}` has no `url`", key));
      if (!*signature) return fail(fmt::format("platform `{}` has no `signature`", key));
      auto parsed = absolute_url(**url, fmt::format("the `url` of platform `{}`", key));
      if (!parsed) return propagate(parsed);
      platforms.emplace(key, PlatformEntry{std::move(*parsed), std::move(**signature)});
    }
    m.platforms = std::move(platforms);
  }

  auto url = optional_string(raw, "url");
  if (!url) return propagate(url);
  if (*url) {
    auto parsed = absolute_url(**url, "`url`");
    if (!parsed) return propagate(parsed);
    m.url = std::move(*parsed);
  }
  auto signature = optional_string(raw, "signature");
  if (!signature) return propagate(signature);
  m.signature = std::move(*signature);

  // Without a platforms map, the top-level url and signature are both required; with one,
  // evaluate_manifest does not use them.
  if (!m.platforms) {
    if (!m.url) return fail("the `url` field was not set on the updater response");
    if (!m.signature) return fail("the `signature` field was not set on the updater response");
  }
  m.raw = std::move(raw);
  return m;
}

std::expected<std::optional<UpdateRecord>, ManifestError> evaluate_manifest(
    std::string_view body, std::string_view running_version, const UpdateTarget& target,
    bool allow_downgrades) {
  auto manifest = parse_manifest(body);
  if (!manifest)
    return std::unexpected(ManifestError{ManifestFailure::InvalidManifest, manifest.error()});
  auto running = parse_version(running_version);
  if (!running)
    return std::unexpected(ManifestError{ManifestFailure::InvalidRunningVersion,
                                         "the running version is invalid: " + running.error()});
  // With downgrades allowed, any different version is offered; otherwise only a higher one. An
  // equal version never is.
  bool offered = allow_downgrades ? manifest->version != *running : manifest->version > *running;
  if (!offered) return std::optional<UpdateRecord>();

  UpdateRecord record;
  if (manifest->platforms) {
    const PlatformEntry* entry = nullptr;
    // The first key found wins, so a bundle-specific entry beats the general one; the error names
    // the general key.
    for (const auto& key : platform_keys(target)) {
      if (auto it = manifest->platforms->find(key); it != manifest->platforms->end()) {
        entry = &it->second;
        record.target = key;
        break;
      }
    }
    if (entry == nullptr) {
      return std::unexpected(ManifestError{
          ManifestFailure::NoPlatformEntry,
          fmt::format("the manifest has no entry for {}", platform_keys(target).back())});
    }
    record.download_url = entry->url;
    record.signature = entry->signature;
  } else {
    record.target = target.target;
    // Both values exist here, since parse_manifest requires url and signature when there is no
    // platforms map.
    record.download_url = *manifest->url;
    record.signature = *manifest->signature;
  }
  // The versions are stored in the text form produced from parse_version.
  record.current_version = running->text();
  record.version = manifest->version.text();
  record.pub_date = manifest->pub_date;
  record.notes = manifest->notes;
  record.manifest = std::move(manifest->raw);
  return std::optional<UpdateRecord>(std::move(record));
}

}  // namespace vellmar_lib::updates
