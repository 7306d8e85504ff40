/*
 * Maps a path to a media type: the extension is cut from the path's last element, lowered in ASCII
 * case, and looked up by binary search in a constant table whose order is checked when compiling.
 */
#include "sync/media_type.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kivrel::sync {

std::string_view FileExtension(std::string_view path) {
  // Counts down from the last character, so an empty path runs no iteration; the first dot met
  // from the end wins, so "a/b.tar.gz" gives ".gz", and ".bashrc" gives the whole name.
  for (size_t i = path.size(); i-- > 0;) {
    const char c = path[i];
    if (c == '.') return path.substr(i);
    // A separator met before any dot ends the search, so "v1.2/readme" gives an empty extension
    // rather than ".2/readme".
    if (c == '/' || c == '\\') break;
  }
  return {};
}

namespace {

// Sorted by extension for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 48> kTypes{{
    {".7z", "application/x-7z-compressed"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".eml", "message/rfc822"},
    {".epub", "application/epub+zip"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".ics", "text/calendar; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".log", "text/plain; charset=utf-8"},
    {".markdown", "text/markdown; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".msg", "application/vnd.ms-outlook"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rtf", "application/rtf"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".tsv", "text/tab-separated-values; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".wav", "audio/wav"},
    {".webp", "image/webp"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
    {".zip", "application/zip"},
}};

// An entry added out of order fails the build here, since lower_bound would otherwise pass over it
// without notice.
static_assert(std::ranges::is_sorted(kTypes, {}, &std::pair<std::string_view, std::string_view>::first));

}  // namespace

std::string MediaTypeForPath(std::string_view path) {
  std::string ext(FileExtension(path));
  for (char& c : ext) {
    // Only A to Z are folded, so "Photo.JPG" looks up ".jpg" and finds "image/jpeg"; every other
    // byte is compared as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto it = std::ranges::lower_bound(kTypes, std::string_view(ext), {},
                                     &std::pair<std::string_view, std::string_view>::first);
  // lower_bound gives the first entry not below the extension, so an exact match is still checked:
  // "x.jp" lands on ".jpeg" and falls back to the octet-stream type.
  if (ext.empty() || it == kTypes.end() || it->first != ext) return "application/octet-stream";
  return std::string(it->second);
}

}  // namespace kivrel::sync
