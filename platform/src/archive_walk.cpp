#include "vellmar_platform/archive_walk.hpp"

#include <cstdint>
#include <variant>

#include "vellmar_platform/gzip_reader.hpp"

namespace vellmar_platform {

namespace {

// What the gzip decoder unpacks goes straight into the TAR reader's buffer, where headers are read
// and entry data is passed over. ISA-L keeps its 32 KiB of history by copying it on every call, so
// the calls are made large; a plain TAR is read with the usual 64 KiB.
constexpr std::size_t kUnpackedBuffer = std::size_t{1} << 20;
constexpr std::size_t kFileBuffer = 65536;

// The TAR reader and the readers below it, which refer to each other and so stay in place. Each
// is made in place over the one before it, in the order of the members.
struct TarStack {
  std::variant<FdReader, MemoryReader> source;
  std::optional<GzipReader> gzip;
  std::optional<ReadLimit> limit;
  BufferedReader buffered;
  TarReader tar;

  template <class Source>
  TarStack(Source input, ArchiveFormat format, const WalkOptions& options)
      : source(std::move(input)),
        gzip(format == ArchiveFormat::TarGz ? std::optional<GzipReader>(std::in_place, source_reader())
                                            : std::nullopt),
        limit(gzip ? std::optional<ReadLimit>(std::in_place, *gzip, options.unpacked_limit.value_or(UINT64_MAX),
                                              options.over_limit_text)
                   : std::nullopt),
        buffered(limit ? static_cast<ByteReader&>(*limit) : source_reader(), gzip ? kUnpackedBuffer : kFileBuffer),
        tar(buffered) {}
  TarStack(const TarStack&) = delete;
  TarStack& operator=(const TarStack&) = delete;

  ByteReader& source_reader() {
    return std::visit([](auto& s) -> ByteReader& { return s; }, source);
  }

  // After the TAR end marker the gzip stream is read to its end, within the same limit, so that
  // a corrupt member anywhere, also in what follows the marker, fails the walk.
  Result<void> finish() {
    if (!gzip) return {};
    return limit->drain();
  }
};

}  // namespace

struct ArchiveWalk::State {
  ArchiveFormat format;
  std::optional<ZipReader> zip;
  std::unique_ptr<TarStack> tar;
  std::unique_ptr<ByteReader> zip_data;
  std::size_t index = 0;
  bool started = false;
  bool over = false;
};

ArchiveWalk::ArchiveWalk(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveWalk::ArchiveWalk(ArchiveWalk&&) noexcept = default;
ArchiveWalk& ArchiveWalk::operator=(ArchiveWalk&&) noexcept = default;
ArchiveWalk::~ArchiveWalk() = default;

Result<ArchiveWalk> ArchiveWalk::open(int fd, ArchiveFormat format, const WalkOptions& options) {
  auto state = std::make_unique<State>();
  state->format = format;
  if (format == ArchiveFormat::Zip) {
    auto reader = ZipReader::open(fd);
    if (!reader) return propagate(reader);
    state->zip.emplace(std::move(*reader));
  } else {
    state->tar = std::make_unique<TarStack>(FdReader(fd), format, options);
  }
  return ArchiveWalk(std::move(state));
}

Result<ArchiveWalk> ArchiveWalk::open(std::string_view bytes, ArchiveFormat format, const WalkOptions& options) {
  if (format == ArchiveFormat::Zip) return fail("a ZIP archive is read from a file");
  auto state = std::make_unique<State>();
  state->format = format;
  state->tar = std::make_unique<TarStack>(MemoryReader(bytes), format, options);
  return ArchiveWalk(std::move(state));
}

ArchiveFormat ArchiveWalk::format() const { return state_->format; }
std::size_t ArchiveWalk::index() const { return state_->index; }
const ZipReader* ArchiveWalk::zip() const { return state_->zip ? &*state_->zip : nullptr; }
const TarEntry* ArchiveWalk::tar_entry() const { return state_->tar ? &state_->tar->tar.entry() : nullptr; }

Result<bool> ArchiveWalk::next() {
  State& s = *state_;
  if (s.over) return false;
  if (s.started) ++s.index;
  s.started = true;
  s.zip_data.reset();
  if (s.zip) {
    if (s.index >= s.zip->size()) {
      s.over = true;
      return false;
    }
    if (auto raw = s.zip->open_raw(s.index); !raw) return propagate(raw);
    return true;
  }
  auto more = s.tar->tar.next();
  if (!more || *more) return more;
  s.over = true;
  if (auto end = s.tar->finish(); !end) return propagate(end);
  return false;
}

Result<ByteReader*> ArchiveWalk::data() {
  State& s = *state_;
  if (!s.zip) return static_cast<ByteReader*>(&s.tar->tar);
  if (!s.zip_data) {
    auto entry = s.zip->open_entry(s.index);
    if (!entry) return propagate(entry);
    s.zip_data = std::move(*entry);
  }
  return s.zip_data.get();
}

Result<std::unique_ptr<ByteReader>> ArchiveWalk::take_data() {
  State& s = *state_;
  if (!s.zip) return fail("only a ZIP entry's data can be read apart from its walk");
  return s.zip->open_entry(s.index);
}

}  // namespace vellmar_platform
