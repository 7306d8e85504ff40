// The context uploads run under: a cancel of the run (Stop, Pause) reaches
// them only after a grace period, so an upload whose body is on its way gets
// its answer and is recorded rather than left on the server unknown.
#pragma once

#include <chrono>
#include <thread>

#include "common/context.h"

namespace kivrel::sync {

class UploadGrace {
 public:
  static constexpr std::chrono::seconds kGrace{10};

  explicit UploadGrace(const Context& run, std::chrono::steady_clock::duration grace = kGrace);
  ~UploadGrace();
  UploadGrace(const UploadGrace&) = delete;
  UploadGrace& operator=(const UploadGrace&) = delete;

  // Cancelled `grace` after the run is, or when this ends.
  const Context& Uploads() const { return uploads_; }

 private:
  Context uploads_;
  Context watch_;  // a child of the run: woken by its cancel or by the end
  Context ended_;
  std::thread timer_;
};

}  // namespace kivrel::sync
