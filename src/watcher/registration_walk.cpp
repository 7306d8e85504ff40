/*
 * Adapts walk::Walk to the DirVisitor callback: only directories are visited, a missing root is
 * allowed, and unreadable directories are recorded instead of ending the walk.
 */
#include "watcher/registration_walk.h"

#include "walk/tree_walk.h"

namespace kivrel::watcher {

namespace {

class DirsVisitor final : public walk::Visitor {
 public:
  DirsVisitor(const DirVisitor& visit, std::vector<std::string>* unreadable)
      : visit_(visit), unreadable_(unreadable) {}

  Status Directory(const walk::Entry& dir, bool& descend) override {
    // The member string keeps its capacity from one directory to the next.
    path_.assign(dir.Path());
    return visit_(path_, dir.ShortPath(), descend);
  }

  // Returning success skips this directory and lets the walk go on.
  Status Unreadable(const walk::Entry& dir, const Error&) override {
    if (unreadable_ != nullptr) unreadable_->emplace_back(dir.Path());
    return {};
  }

 private:
  const DirVisitor& visit_;
  std::vector<std::string>* unreadable_;
  std::string path_;
};

}  // namespace

Status WalkDirs(const std::string& root, const DirVisitor& visit, std::vector<std::string>* unreadable) {
  DirsVisitor visitor(visit, unreadable);
  walk::Options options;
  options.DirectoriesOnly = true;
  options.RootMayBeMissing = true;
  return walk::Walk(root, root, visitor, options);
}

}  // namespace kivrel::watcher
