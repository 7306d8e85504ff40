/*
 * Builds and walks Error chains. Wrap stores the cause behind a shared_ptr to const, so copies of
 * a wrapped error share one immutable chain. Root, IsCanceled and FirstWithKind follow cause_
 * links from this error inward.
 */
#include "common/error.h"

namespace kivrel {

Error Error::Canceled() {
  Error e("context canceled");
  e.canceled_ = true;
  return e;
}

Error Error::Wrap(std::string_view prefix, Error cause) {
  // The outer message already carries the cause's text, so printing only the outer error shows the
  // whole chain; Wrap("read x", Error("eof")) gives "read x: eof".
  Error e(fmt::format("{}: {}", prefix, cause.message_));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

const Error& Error::Root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

bool Error::IsCanceled() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->canceled_) return true;
  }
  return false;
}

Error& Error::SetKind(std::string kind, int64_t value) {
  kind_ = std::move(kind);
  kindValue_ = value;
  return *this;
}

const Error* Error::FirstWithKind() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    // Returns the outermost error with a kind, so a kind set while wrapping wins over one deeper
    // in the chain.
    if (!e->kind_.empty()) return e;
  }
  return nullptr;
}

}  // namespace kivrel
