// A Shell that records what the application asks of it, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell.h"

namespace kivrel::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingShell final : public app::Shell {
 public:
  void EmitEvent(std::string_view name, const nlohmann::json& payload) override {
    std::function<void(const RecordedEvent&)> hook;
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), payload});
      hook = eventHook_;
      cv_.notify_all();
    }
    if (hook) hook(RecordedEvent{std::string(name), payload});
  }
  void ShowWindow() override { note("show"); }
  void HideWindow() override { note("hide"); }
  void RestoreWindow() override { note("restore"); }
  void Quit() override { note("quit"); }
  Result<std::string> OpenDirectoryDialog(std::string_view title) override {
    std::lock_guard lock(mu_);
    calls_.push_back("dialog:" + std::string(title));
    if (dialogAnswers_.empty()) return std::string();
    auto next = std::move(dialogAnswers_.front());
    dialogAnswers_.pop_front();
    return next;
  }

  Status OpenFolder(std::string_view path) override {
    note("open:" + std::string(path));
    return {};
  }
  void Notify(app::Notice notice, std::string_view detail, int64_t count, int64_t total) override {
    static constexpr std::string_view kNames[] = {"sync failed", "sync succeeded", "watch limit reached",
                                                  "deletes held", "files failed"};
    note("notify:" + std::string(kNames[static_cast<size_t>(notice)]) + ": " + std::string(detail) +
         (count != 0 ? " (" + std::to_string(count) + (total != 0 ? " of " + std::to_string(total) : "") + ")"
                     : ""));
    std::function<void(app::Notice)> hook;
    {
      std::lock_guard lock(mu_);
      hook = notifyHook_;
    }
    if (hook) hook(notice);
  }

  // Run on the caller's thread after an event or notice is recorded, with no
  // lock of the shell held: a test may call back into the application there,
  // or hold the caller up.
  void OnEvent(std::function<void(const RecordedEvent&)> hook) {
    std::lock_guard lock(mu_);
    eventHook_ = std::move(hook);
  }
  void OnNotify(std::function<void(app::Notice)> hook) {
    std::lock_guard lock(mu_);
    notifyHook_ = std::move(hook);
  }
  // The state as the icon shows it: a new status in the same state (the
  // share done, the minutes left) changes only the tooltip.
  void SetTrayStatus(const app::TrayStatus& status) override {
    {
      std::lock_guard lock(mu_);
      const bool same = trayStatus_ && trayStatus_->state == status.state;
      trayStatus_ = status;
      if (same) return;
    }
    note("tray:" + status.state);
  }
  std::optional<app::TrayStatus> TrayStatus() const {
    std::lock_guard lock(mu_);
    return trayStatus_;
  }
  void ToBackground(bool tell) override { note(tell ? "background:tell" : "background"); }
  // The close question: recorded, its answer kept for the test to give.
  void AskHowToClose(const std::function<void(app::CloseChoice)>& answer) override {
    {
      std::lock_guard lock(mu_);
      closeAnswer_ = answer;
    }
    note("ask-close");
  }
  // Gives the user's answer to the last close question, on the caller's thread.
  bool AnswerClose(app::CloseChoice choice) {
    std::function<void(app::CloseChoice)> answer;
    {
      std::lock_guard lock(mu_);
      answer = std::exchange(closeAnswer_, nullptr);
    }
    if (!answer) return false;
    answer(choice);
    return true;
  }

  void AnswerDialog(Result<std::string> answer) {
    std::lock_guard lock(mu_);
    dialogAnswers_.push_back(std::move(answer));
  }

  std::vector<RecordedEvent> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> EventNames() const {
    std::vector<std::string> out;
    for (const auto& e : Events()) out.push_back(e.name);
    return out;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    calls_.clear();
  }

  // Waits until an event named `name` has been recorded (after `from`
  // earlier events); gives its index, or -1 on time-out.
  int WaitForEvent(const std::string& name, size_t from = 0,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    std::unique_lock lock(mu_);
    int found = -1;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < events_.size(); ++i) {
        if (events_[i].name == name) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits until `pred` holds for the events recorded so far.
  bool WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
  }

 private:
  void note(std::string what) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(what));
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> calls_;
  std::deque<Result<std::string>> dialogAnswers_;
  std::function<void(const RecordedEvent&)> eventHook_;
  std::function<void(app::Notice)> notifyHook_;
  std::optional<app::TrayStatus> trayStatus_;
  std::function<void(app::CloseChoice)> closeAnswer_;
};

}  // namespace kivrel::testing
