// ZIP archives that extractors could read in different ways: either the review refuses them, or
// bsdtar (from the file and from a pipe), unzip and Python's zipfile list exactly the review's names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

#include "archive_bytes.hpp"
#include "fixtures/sample_bytes.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/zip_tools.hpp"
#include "vellmar_core/extraction.hpp"
#include "vellmar_core/inspect.hpp"

namespace vellmar_core {
namespace {

namespace fs = std::filesystem;
using namespace review_test;
using vellmar_test::TempDir;

constexpr const char* kPrefix = "invalid Zip archive: ";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Names without a folder's trailing slash, in order.
std::vector<std::string> plain(std::vector<std::string> names) {
  for (auto& n : names) {
    if (n.size() > 1 && n.back() == '/') n.pop_back();
  }
  return names;
}

struct OracleListing {
  std::string tool;
  bool ok;
  std::vector<std::string> names;
  std::string output;
};

std::vector<OracleListing> oracle_listings(const fs::path& zip) {
  std::vector<OracleListing> out;
  const std::string q = vellmar_test::shell_quote(zip);
  for (const auto& [tool, command] : std::vector<std::pair<std::string, std::string>>{
           {"bsdtar", "bsdtar -tf " + q},
           {"bsdtar from standard input", "bsdtar -tf - < " + q},
           {"bsdtar from a pipe", "cat " + q + " | bsdtar -tf -"},
           {"unzip", "unzip -Z1 " + q},
       }) {
    const auto r = vellmar_test::run_command("(" + command + ") 2>/dev/null");
    // unzip answers 1, with its warning on standard output, for bytes in front that it read past.
    std::vector<std::string> names = lines_of(r.output);
    const bool warned = tool == "unzip" && r.status == 1 && names.size() >= 2 && names[0].starts_with("warning [") &&
                        names[1] == "  (attempting to process anyway)";
    if (warned) names.erase(names.begin(), names.begin() + 2);
    out.push_back({tool, r.status == 0 || warned, plain(names), r.output});
  }
  const auto py = vellmar_test::python_zip_listing(zip);
  OracleListing p{"python zipfile", !py.contains("error"), {}, py.dump()};
  if (p.ok) {
    for (const auto& e : py["entries"]) p.names.push_back(e["name"].get<std::string>());
  }
  p.names = plain(p.names);
  out.push_back(std::move(p));
  return out;
}

// A reviewed archive: every oracle lists the review's names. Bytes in front of the first entry (a
// self-extractor's program) are not recognised from a pipe, and bsdtar from standard input stops
// at a directory or end record signature in them: that shows no other names.
void expect_oracles_agree(const fs::path& zip, const ReviewedArchive& review, bool streamable = true) {
  std::vector<std::string> names;
  for (const auto& e : review.report.entries) names.push_back(e.name);
  names = plain(names);
  for (const auto& o : oracle_listings(zip)) {
    if (!streamable && o.tool.starts_with("bsdtar from") && (!o.ok || o.names.empty())) continue;
    EXPECT_TRUE(o.ok) << o.tool << ": " << o.output;
    EXPECT_EQ(o.names, names) << o.tool << ": " << o.output;
  }
}

ZipItem item(std::string name, std::string data = "content\n") {
  ZipItem it;
  it.name = std::move(name);
  it.data = std::move(data);
  return it;
}

// Overwrites bytes of an archive counted from its end.
std::string patched_from_end(std::string bytes, std::size_t from_end, std::string_view with) {
  bytes.replace(bytes.size() - from_end, with.size(), with);
  return bytes;
}
std::string le16(std::uint16_t v) {
  std::string s;
  put16(s, v);
  return s;
}

std::string unicode_path_version(std::string_view name, std::string_view raw, char version) {
  std::string e = unicode_path_extra(name, raw);
  e[4] = version;
  return e;
}

struct Row {
  const char* what;
  std::string bytes;
  const char* refusal;  // the detail after "invalid Zip archive: "; nullptr: reviewed
};

std::vector<Row> rows() {
  std::vector<Row> out;
  auto zip = [&](const char* what, std::vector<ZipItem> items, const char* refusal, ZipLayout layout = {}) {
    out.push_back({what, build_zip(items, layout), refusal});
  };
  constexpr const char* name_text = "local header differs from its central record in the name";

  // Local header against central record.
  for (const std::string& local : {std::string("run.sh"), std::string("a/b"), std::string("a:b"), std::string("a\0b", 3),
                                   std::string("a\nb")}) {
    auto it = item("notes.txt");
    it.local_name = local;
    zip("local name differs", {it, item("other.txt")}, name_text);
  }
  {
    auto it = item("notes.txt", vellmar_test::raw_deflate("the inflated text\n"));
    it.local_method = 8;
    zip("local says deflate, central stored", {it}, "local header differs from its central record in the compression method");
    auto rev = item("notes.txt", vellmar_test::raw_deflate("the inflated text\n"));
    rev.method = 8;
    rev.local_method = 0;
    zip("local says stored, central deflate", {rev}, "local header differs from its central record in the compression method");
  }
  {
    auto it = item("notes.txt", "8 bytes!");
    it.compressed = 0;
    it.uncompressed = 0;
    it.local_size = 8;
    zip("local sizes differ", {it, item("b")}, "local header differs from its central record in sizes");
    auto crc = item("notes.txt");
    crc.local_crc = 1;
    zip("local CRC-32 differs", {crc}, "local header differs from its central record in CRC-32");
    auto enc = item("notes.txt");
    enc.local_flags = 1;
    zip("local encryption flag differs", {enc}, "local header differs from its central record in the encryption or data descriptor flag");
    auto dd = item("notes.txt");
    dd.local_flags = 8;
    dd.after_data = data_descriptor(dd.data);
    zip("local data descriptor flag only", {dd}, "local header differs from its central record in the encryption or data descriptor flag");
    auto upath = item("notes.txt");
    upath.local_extra = unicode_path_extra("run.sh", "notes.txt");
    zip("local Unicode Path names another file", {upath}, name_text);
  }

  // Data descriptors.
  {
    auto good = item("a.txt", "plain stored data");
    good.flags = 8;
    good.local_size = 0;
    good.local_crc = 0;
    good.after_data = data_descriptor(good.data);
    auto bare = item("b.txt", vellmar_test::raw_deflate("deflated with a descriptor without signature"));
    bare.method = 8;
    bare.flags = 8;
    bare.after_data = data_descriptor(bare.data, false);
    zip("descriptors that agree", {good, bare}, nullptr);

    auto wrong = item("a.txt", "plain stored data");
    wrong.flags = 8;
    std::string d = data_descriptor("other data");
    wrong.after_data = d;
    zip("descriptor disagrees", {wrong, item("b")}, "data descriptor differs from its central record");

    // Without a local size a stream reader ends stored data at any descriptor signature. With
    // one, a descriptor that fits the bytes before it, by CRC-32 or by size, could still end it;
    // one that fits neither (a stored ZIP file's own) cannot.
    constexpr const char* stored_text = "stored entry with a data descriptor holds a data descriptor in its data";
    const std::string head = "run";
    auto forged = item("a.txt", head + data_descriptor(head) + std::string(9, 'x'));
    forged.flags = 8;
    forged.after_data = data_descriptor(forged.data);
    zip("stored data holds a forged descriptor", {forged, item("b")}, stored_text);
    std::string by_size = head + data_descriptor("something else");
    by_size.replace(head.size() + 8, 4, std::string("\x03\0\0\0", 4));
    auto sized = item("a.txt", by_size);
    sized.flags = 8;
    sized.after_data = data_descriptor(sized.data);
    zip("stored data holds a descriptor with the size before it", {sized, item("b")}, stored_text);
    auto inner = item("inner.zip", head + data_descriptor("another entry's data") + "tail");
    inner.flags = 8;
    inner.after_data = data_descriptor(inner.data);
    zip("stored data with a local size holds another entry's descriptor", {inner, item("b")}, nullptr);
    inner.local_size = 0;
    inner.local_crc = 0;
    zip("stored data without a local size holds a descriptor", {inner, item("b")}, stored_text);
  }

  // Central directory and end records.
  {
    ZipLayout one;
    one.count = 1;
    zip("end record counts 1, directory holds 2", {item("a"), item("b")},
        "central directory records and announced entry counts differ", one);
    std::vector<ZipItem> many;
    for (int i = 0; i < 65537; ++i) many.push_back(item("d/" + std::to_string(i), ""));
    zip("65,537 records, count 1", many, "central directory records and announced entry counts differ");
    out.push_back({"the two counts of the end record differ",
                   patched_from_end(build_zip({item("a"), item("b")}), 22 - 8, le16(1)),
                   "central directory records and announced entry counts differ"});
    ZipLayout padded;
    padded.directory_padding = std::string(12, '\0');
    zip("directory larger than its records", {item("a")},
        "central directory records do not fill the announced directory size", padded);
    // Readers that make up for bytes in front and readers that take the offset as written must
    // not find different directories.
    out.push_back({"bytes in front, offsets not adjusted", "MZ" + std::string(62, 'z') + build_zip({item("a")}), nullptr});
    ZipLayout last_only;
    last_only.count = 1;
    last_only.directory_size = 46 + 1;
    zip("directory size covers the last record only", {item("a", ""), item("b", "")},
        "central directory offset disagrees with where its end record begins", last_only);

    ZipLayout fake;
    fake.comment = "fake " + zip_end_record(0, 0, 0) + " and more";
    zip("a fake end record in the comment", {item("a")}, "end record comment holds the signature of a ZIP record", fake);
    ZipLayout local_sig;
    local_sig.comment = std::string("x PK\x03\x04 y", 9);
    zip("a local header signature in the comment", {item("a")}, "end record comment holds the signature of a ZIP record",
        local_sig);
    // The real end record's comment is an end record whose own comment ends the file.
    ZipLayout nested;
    nested.comment = zip_end_record(1, 0, 0);
    nested.comment.resize(20);
    nested.comment += le16(0);
    zip("end record inside another one's comment", {item("a")}, "end record lies in the comment of another end record",
        nested);
  }
  {
    ZipLayout z64;
    z64.zip64_end = true;
    const std::string base = build_zip({item("a"), item("b")}, z64);
    zip("ZIP64 end record with markers", {item("a"), item("b")}, nullptr, z64);
    out.push_back({"ZIP64 count and 32-bit count differ", patched_from_end(base, 22 - 8, le16(1) + le16(1)),
                   "ZIP64 end record disagrees with the end record"});
    out.push_back({"32-bit count agrees with ZIP64", patched_from_end(base, 22 - 8, le16(2) + le16(2)), nullptr});
    std::string size;
    put32(size, 0);
    out.push_back({"ZIP64 size and 32-bit size differ", patched_from_end(base, 22 - 12, size),
                   "ZIP64 end record disagrees with the end record"});
  }

  // Local records back to back.
  {
    auto hidden = item("notes.txt", "hidden\n");
    hidden.in_directory = false;
    zip("local entry in front that no record names", {hidden, item("notes.txt")},
        "bytes before the first entry hold a ZIP record that could be read as entries");
    zip("local entry between two referenced ones", {item("a"), hidden, item("b")}, "bytes between entries belong to no entry");
    auto gap = item("a");
    gap.after_data = "junk";
    zip("bytes after an entry's data", {gap, item("b")}, "bytes between entries belong to no entry");
    ZipLayout tail_gap;
    zip("bytes between the last entry and the directory", {gap}, "bytes between entries belong to no entry", tail_gap);

    // The second record points inside the first entry's data, at a header of its own.
    auto inner = item("inner.txt", "inner\n");
    const std::string inner_local = build_zip({inner}).substr(0, 30 + inner.name.size() + inner.data.size());
    auto outer = item("outer.bin", inner_local);
    inner.local_entry = false;
    inner.local_offset = 30 + outer.name.size();
    zip("entries overlap", {outer, inner}, "entries overlap");
  }

  // Only version 1 of the Unicode Path field is defined; readers differ on the others.
  for (char version : {'\x00', '\x02'}) {
    auto it = item("plain.txt");
    it.central_extra = unicode_path_version("other.txt", "plain.txt", version);
    it.local_extra = it.central_extra;
    zip("Unicode Path field of another version", {it}, "Unicode Path extra field has an undefined version");
    auto local_only = item("plain.txt");
    local_only.local_extra = it.central_extra;
    zip("Unicode Path field of another version in the local header", {local_only},
        "Unicode Path extra field has an undefined version");
  }
  {
    auto it = item("plain.txt");
    it.central_extra = unicode_path_extra("plain.txt", "plain.txt");
    it.local_extra = it.central_extra;
    zip("Unicode Path field of version 1 in both headers", {it}, nullptr);
  }

  // A program in front (a self-extractor). A stream reader starts an entry at any local header
  // signature in it whose name and extra field end within the file; an empty end record leads
  // nowhere.
  {
    ZipLayout stub;
    stub.prefix = std::string("\x7f" "ELF", 4) + std::string(40, '\1') + std::string("PK\x05\x06", 4) + std::string(30, '\0') +
                  std::string("PK\x03\x04", 4) + std::string(40, '\xff');
    zip("stub with signatures that cannot be read as records", {item("a"), item("b")}, nullptr, stub);
    ZipLayout stray;
    stray.prefix = std::string("\x7f" "ELF", 4) + std::string("PK\x03\x04", 4) + std::string(22, '\0') + le16(60) + le16(0);
    zip("stub with a local header whose name runs into the archive", {item("a")},
        "bytes before the first entry hold a ZIP record that could be read as entries", stray);
    ZipLayout hiding;
    hiding.prefix = std::string("\x7f" "ELF", 4) + build_zip({item("hidden.sh")});
    zip("stub holding an archive", {item("a")},
        "bytes before the first entry hold a ZIP record that could be read as entries", hiding);
    ZipLayout directory;
    directory.prefix = std::string("\x7f" "ELF", 4);
    const std::string inner = build_zip({item("hidden.sh")});
    directory.prefix += inner.substr(inner.find("PK\x01\x02", 0));  // its directory and end record alone
    zip("stub holding an end record with a directory", {item("a")},
        "bytes before the first entry hold a ZIP record that could be read as entries", directory);
  }
  return out;
}

TEST(ZipAmbiguity, RefusedOrListedAlikeByOtherExtractors) {
  TempDir dir;
  int n = 0;
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.what);
    const fs::path path = dir / ("case" + std::to_string(n++) + ".zip");
    vellmar_test::write_file(path, row.bytes);
    auto review = inspect_reviewed_archive(path.string());
    if (row.refusal != nullptr) {
      EXPECT_EQ(review ? std::string("reviewed") : review.error(), std::string(kPrefix) + row.refusal);
      // Extraction reads its own copy with the same reader and refuses it alike.
      auto extracted = extract_reviewed(path.string(), (dir / ("out" + std::to_string(n))).string(), std::nullopt, std::nullopt);
      EXPECT_EQ(extracted ? std::string("extracted") : extracted.error(), std::string(kPrefix) + row.refusal);
    } else if (!review) {
      ADD_FAILURE() << review.error();
    } else {
      const bool streamable = row.bytes.starts_with("PK");
      expect_oracles_agree(path, *review, streamable);
    }
  }
}

// Archives that common tools write are still reviewed, and every oracle lists the same names.
TEST(ZipAmbiguity, ToolArchivesAreReviewed) {
  TempDir dir;
  const fs::path src = dir / "src";
  vellmar_test::write_file(src / "a.txt", "hello\n");
  vellmar_test::write_file(src / "docs/readme.txt", std::string(5000, 'r'));
  std::string noise;
  for (int i = 0; i < 4000; ++i) noise += static_cast<char>((i * 7919) >> 3);
  vellmar_test::write_file(src / "noise.bin", noise);
  // A ZIP file written to a pipe, with data descriptors: zip stores it, descriptors and all.
  run_ok("cd " + vellmar_test::shell_quote(src) + " && zip -q - a.txt noise.bin | cat > inner.zip");
  const std::string in_src = "cd " + vellmar_test::shell_quote(src) + " && ";
  auto q = [&](const char* name) { return vellmar_test::shell_quote(dir / name); };
  run_ok(in_src + "zip -q -r " + q("file.zip") + " .");
  run_ok(in_src + "zip -q -r - . | cat > " + q("pipe.zip"));
  run_ok(in_src + "zip -q -0 -r - . | cat > " + q("pipe-stored.zip"));
  run_ok(in_src + "bsdtar -a -cf " + q("bsdtar.zip") + " a.txt docs inner.zip noise.bin");
  const auto script = vellmar_test::write_file(dir / "make.py", R"(
import io, os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
class Pipe(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): self.f.write(b); return len(b)
for name, method, pipe in [('py.zip', zipfile.ZIP_DEFLATED, False), ('py-pipe.zip', zipfile.ZIP_DEFLATED, True),
                           ('py-pipe-stored.zip', zipfile.ZIP_STORED, True),
                           ('py-pipe-stored-nested.zip', zipfile.ZIP_STORED, True)]:
    with open(os.path.join(out, name), 'wb') as f:
        with zipfile.ZipFile(Pipe(f) if pipe else f, 'w', method) as z:
            for root, dirs, files in sorted(os.walk(src)):
                for fn in sorted(files):
                    full = os.path.join(root, fn)
                    if fn == 'inner.zip' and name == 'py-pipe-stored.zip':
                        continue
                    z.write(full, os.path.relpath(full, src))
)");
  run_ok("/usr/bin/python3 " + vellmar_test::shell_quote(script) + " " + vellmar_test::shell_quote(src) + " " +
         vellmar_test::shell_quote(dir.path()));
  // Self-extractors: Info-ZIP's stub in front, offsets adjusted by zip -A or left as they were.
  run_ok("cat /usr/bin/unzipsfx " + q("file.zip") + " > " + q("sfx.zip") + " && zip -q -A " + q("sfx.zip"));
  run_ok("cat /usr/bin/unzipsfx " + q("file.zip") + " > " + q("sfx-unadjusted.zip"));

  for (const char* name : {"file.zip", "pipe.zip", "pipe-stored.zip", "bsdtar.zip", "py.zip", "py-pipe.zip",
                           "py-pipe-stored.zip", "sfx.zip", "sfx-unadjusted.zip"}) {
    SCOPED_TRACE(name);
    auto review = inspect_reviewed_archive((dir / name).string());
    ASSERT_TRUE(review) << review.error();
    std::vector<std::string> files;
    for (const auto& e : review->report.entries) {
      if (e.entry_type == EntryType::File) files.push_back(e.name);
    }
    std::vector<std::string> wanted{"a.txt", "docs/readme.txt", "noise.bin"};
    if (std::string(name) != "py-pipe-stored.zip") wanted.push_back("inner.zip");
    EXPECT_THAT(files, ::testing::UnorderedElementsAreArray(wanted));
    expect_oracles_agree(dir / name, *review, !std::string(name).starts_with("sfx"));
  }
  // Stored from a pipe without sizes, a ZIP file's own descriptors end its data for a stream
  // reader, which then lists other entries.
  auto nested = inspect_reviewed_archive((dir / "py-pipe-stored-nested.zip").string());
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), std::string(kPrefix) + "stored entry with a data descriptor holds a data descriptor in its data");
}

}  // namespace
}  // namespace vellmar_core
