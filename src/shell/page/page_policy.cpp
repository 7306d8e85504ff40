/*
 * Adds a Content-Security-Policy meta tag to page HTML. It searches a lowercased copy of the page
 * for a real <head tag and inserts the meta right after that tag's closing '>'. When no such tag
 * is found, the meta is placed in front of the whole text.
 */
#include "shell/page/page_policy.h"

#include <algorithm>
#include <cctype>

namespace kivrel::shell {

std::string WithContentSecurityPolicy(std::string_view html) {
  std::string meta = R"(<meta http-equiv="Content-Security-Policy" content=")";
  meta += kContentSecurityPolicy;
  meta += "\">";
  // After the opening <head ...> tag; without one, in front of everything.
  std::string lower(html);
  // tolower keeps the length unchanged, so indices found in `lower` are also valid in `html`.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (size_t i = lower.find("<head"); i != std::string::npos; i = lower.find("<head", i + 1)) {
    // The character after "<head" must be '>' or whitespace, which skips "<header". Example:
    // "<HEAD lang=x>" matches, and the meta goes right after its '>'. "<head" at the very end
    // counts as a match, but it has no '>', so the loop stops and the meta is prepended.
    char after = i + 5 < lower.size() ? lower[i + 5] : '>';
    if (after != '>' && !std::isspace(static_cast<unsigned char>(after))) continue;
    size_t close = html.find('>', i);
    if (close == std::string_view::npos) break;
    std::string out(html.substr(0, close + 1));
    out += meta;
    out += html.substr(close + 1);
    return out;
  }
  return meta + std::string(html);
}

}  // namespace kivrel::shell
