#pragma once

#include <chrono>
#include <optional>

// When a page that stopped responding is waited for, and when the user is asked about it. The
// rule needs no Windows header, so that it can be tested with time points of its own.
namespace velmora::host::win32 {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The runtime repeats its unresponsive report while the page stalls, every few seconds (15 s
  // in its documentation, 30 s seen on slow PCs); only a gap longer than the longest cadence
  // means the page answered in between and a later report is a new stall.
  static constexpr auto kGap = std::chrono::seconds(65);
  // How long one stall is waited for before the user may reload or wait on.
  static constexpr auto kPatience = std::chrono::seconds(30);

  enum class Report {
    began,    // a new stall: logged once
    waiting,  // the same stall, not yet long enough to ask
    ask,      // the same stall past kPatience: ask the user (once until answered)
  };

  Report unresponsive(Clock::time_point now) {
    Report report = Report::waiting;
    if (!since_ || now - last_ > kGap) {
      since_ = now;
      report = Report::began;
    }
    last_ = now;
    if (asking_ || now - *since_ < kPatience) return report;
    asking_ = true;
    return Report::ask;
  }
  // The user's answer: reloaded (the stall is over) or waiting on (patience anew from `now`).
  void answered(bool reloaded, Clock::time_point now) {
    asking_ = false;
    if (reloaded) {
      since_.reset();
    } else if (since_) {
      since_ = now;
    }
  }
  // The page was loaded anew (a renderer exit): whatever comes next is a new stall.
  void reset() { since_.reset(); }

 private:
  std::optional<Clock::time_point> since_;
  Clock::time_point last_{};
  bool asking_ = false;
};

}  // namespace velmora::host::win32
