#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "vellmar_sftp/records.hpp"

namespace vellmar_sftp {

// A listing row with the name part of its sort key.
struct ListingRow {
  FileEntry entry;
  std::string key;
};

// The rows in display order: directories first, then by key, ties in the order given.
inline std::vector<FileEntry> in_display_order(std::vector<ListingRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ListingRow& a, const ListingRow& b) {
    const bool a_dir = a.entry.kind == FileKind::Directory;
    const bool b_dir = b.entry.kind == FileKind::Directory;
    if (a_dir != b_dir) return a_dir;
    return a.key < b.key;
  });
  std::vector<FileEntry> out;
  out.reserve(rows.size());
  for (auto& row : rows) out.push_back(std::move(row.entry));
  return out;
}

}  // namespace vellmar_sftp
