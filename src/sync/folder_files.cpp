/*
 * Filters the shared directory walk for the folder scan. ScanVisitor drops entries on
 * cancellation, links, unwanted extensions, ignore rules and non-UTF-8 names, and hands each kept
 * file to the caller's visitor. WalkFiles checks the rules' refusal first, then passes the cleaned
 * root to the walk as the display prefix that ignore matching is done against. FileTypesOf picks
 * the extension list that the scan builds its set from.
 */
#include "sync/folder_files.h"

#include <fmt/format.h>

#include "common/escape.h"
#include "sync/media_type.h"
#include "walk/tree_walk.h"

namespace kivrel::sync {

ExtensionSet::ExtensionSet(const std::vector<std::string>& extensions)
    : set_(extensions.begin(), extensions.end()) {}

std::string BadNameMessage(std::string_view path, bool isDirectory) {
  return fmt::format("{} {} skipped: its name is not valid UTF-8", isDirectory ? "Folder" : "File",
                     EscapeControls(path));
}

namespace {

class ScanVisitor final : public walk::Visitor {
 public:
  ScanVisitor(const Context& ctx, const ExtensionSet& exts, const FileVisitor& visit,
              const ignore::IgnoreRules* ignore, const BadNameVisitor& badName, std::string_view display,
              std::vector<UnreadableDir>* unreadable)
      : ctx_(ctx),
        exts_(exts),
        visit_(visit),
        ignore_(ignore),
        badName_(badName),
        display_(display),
        unreadable_(unreadable) {}

  // Cancellation is checked at every directory. The exclusion test runs before the name test, so
  // an excluded directory is never reported as badly named.
  Status Directory(const walk::Entry& dir, bool& descend) override {
    if (ctx_.Canceled()) return Fail(Error::Canceled());
    if (dir.IsRoot()) return {};
    if (excluded(dir.Path(), true) || badNamed(dir, true)) descend = false;
    return {};
  }

  Status Other(const walk::Entry& entry) override {
    if (ctx_.Canceled()) return Fail(Error::Canceled());
    // Links are counted before the extension test, so every skipped link below the root is
    // counted, whatever its name.
    if (entry.kind() == walk::Kind::Link) {
      ++skippedLinks;
      return {};
    }
    // Extension comes first, so only files of wanted extensions reach the ignore rules and the
    // bad-name report. A root that is a file is filtered by extension too, but not by the rules.
    if (!exts_.Contains(FileExtension(entry.Name()))) return {};
    if (!entry.IsRoot() && (excluded(entry.Path(), false) || badNamed(entry, false))) return {};
    auto info = entry.Stat();
    // A root file whose information cannot be read stops the walk; below the root, such an entry
    // is silently skipped.
    if (!info) return entry.IsRoot() ? Fail(info.error()) : Status{};
    visit_(entry.Path(), entry.Name(), FileTime{info->Seconds, info->Nanos}, info->Size);
    return {};
  }

  Status Unreadable(const walk::Entry& dir, const Error& error) override {
    // Without a list to record into, an unreadable subdirectory stops the walk like an unreadable
    // root.
    if (dir.IsRoot() || unreadable_ == nullptr) return Fail(error);
    unreadable_->push_back(UnreadableDir{std::string(dir.Path()), error.message()});
    return {};
  }

  size_t skippedLinks = 0;

 private:
  bool excluded(std::string_view path, bool isDirectory) const {
    if (ignore_ == nullptr || ignore_->Empty()) return false;
    // A path that is not below the display prefix is never excluded.
    const auto relative = RelativeTo(display_, path);
    return relative && ignore_->Excludes(*relative, isDirectory);
  }

  bool badNamed(const walk::Entry& entry, bool isDirectory) const {
    // Without a bad-name visitor, names are not checked at all.
    if (!badName_ || IsValidUtf8(entry.Name())) return false;
    badName_(entry.Path(), isDirectory);
    return true;
  }

  const Context& ctx_;
  const ExtensionSet& exts_;
  const FileVisitor& visit_;
  const ignore::IgnoreRules* ignore_;
  const BadNameVisitor& badName_;
  std::string_view display_;
  std::vector<UnreadableDir>* unreadable_;
};

}  // namespace

const std::vector<std::string>& FileTypesOf(const config::Config& settings,
                                            const config::SyncFolder& folder) {
  // A non-empty folder list wins even when a global list is set; empty lists fall through to the
  // next source.
  if (!config::OrEmpty(folder.FileTypes).empty()) return config::OrEmpty(folder.FileTypes);
  if (!config::OrEmpty(settings.FileTypes).empty()) return config::OrEmpty(settings.FileTypes);
  return config::DefaultFileTypes();
}

Status WalkFiles(const Context& ctx, const std::string& root, const ExtensionSet& extensions,
                 const FileVisitor& visit, size_t* skippedLinks, const ignore::IgnoreRules* ignore,
                 std::vector<UnreadableDir>* unreadable, const BadNameVisitor& badName) {
  if (ignore != nullptr && ignore->Refusal()) return Fail(*ignore->Refusal());
  // The root itself is followed when it is a link; links below it are not.
  std::string display = CleanPath(root);
  if (display == ".") display.clear();
  ScanVisitor visitor(ctx, extensions, visit, ignore, badName, display, unreadable);
  Status walked = walk::Walk(root, display, visitor);
  // Reported even when the walk failed, counting the links seen before it stopped.
  if (skippedLinks != nullptr) *skippedLinks = visitor.skippedLinks;
  return walked;
}

}  // namespace kivrel::sync
