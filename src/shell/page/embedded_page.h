// The page's files, built into the executable: the built page when there was
// one at build time, otherwise a small placeholder page.
#pragma once

#include <span>
#include <string_view>

namespace kivrel::shell {

struct PageFile {
  std::string_view path;  // "index.html", "assets/…"
  std::string_view contentType;
  std::string_view data;
};

// The file at `path` (no leading slash), or nullptr.
const PageFile* FindPageFile(std::string_view path);

// Every file: the entry page, its script chunks, the style sheet and the rest.
std::span<const PageFile> PageFiles();

// True when the files come from the built page rather than the placeholder.
bool PageIsBuilt();

}  // namespace kivrel::shell
