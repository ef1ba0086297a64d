#include "update/download/download_worker.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>

#include "update/download/digest_pipeline.hpp"
#include "update/download/download_texts.hpp"
#include "update/download/resume_rules.hpp"
#include "update/download/staged_file.hpp"
#include "update/executable_dir.hpp"
#include "update/update_files.hpp"
#include "update/update_log.hpp"
#include "update/update_urls.hpp"

namespace velmora::update {
namespace {

using Clock = std::chrono::steady_clock;

class Worker {
 public:
  Worker(DownloadReport& report, const UpdateManifest& manifest, const DownloadSettings& settings,
         VerifiedSlot& verified)
      : report_(report), manifest_(manifest), settings_(settings), verified_(verified) {}

  void run() {
    // Whatever was verified before is about to be replaced.
    if (auto dropped = verified_.with([](auto& slot) { slot.reset(); }); !dropped)
      return error(dropped.error());

    const auto folder = executable_dir(settings_.current_exe());
    if (!folder) return error(folder.error());
    dir_ = *folder;
    const std::filesystem::path verified_download = dir_ / kFiles.verified_download;
    (void)platform::remove_file(verified_download);

    // The path is handed on as text; a path that is not text could not come back
    // through mark_downloaded, so say so before fetching anything.
    const auto verified_download_text = platform::path_text(verified_download);
    if (!verified_download_text) {
      return error(fmt::format(download_text::kPathNotText, platform::display(verified_download)));
    }

    net::HttpClient client(settings_.client);
    started_ = Clock::now();
    limit_ = overall_limit(settings_, manifest_);
    const Outcome first = request(client);
    if (first == Outcome::ended || !receive_all(client, first)) return;

    const FileDigests digests = pipeline_->finish();
    if (digests.size < kMinimumDownloadSize) return (void)end_with(download_text::kTooSmall);
    // Checked under its private name: the public one only ever holds a verified file.
    if (auto sealed = staged_->seal(); !sealed)
      return (void)end_with(fmt::format(download_text::kWriting, sealed.error()));
    if (auto checked = check_release(manifest_, digests, settings_.public_keys, staged_->path());
        !checked) {
      return (void)end_with(checked.error());
    }
    const UpdateLog log{log_path(settings_.current_exe())};
    const auto log_wait = [&](const std::string& why) {
      log(fmt::format("download: {} held by another program ({}); trying again in 1 s",
                      kFiles.verified_download, log_value(why)));
    };
    if (auto committed = staged_->commit(verified_download, log_wait); !committed) {
      return (void)end_with(fmt::format(download_text::kWriting, committed.error()));
    }
    if (auto recorded = verified_.with([&](auto& slot) {
          slot = VerifiedDownload{verified_download, manifest_, digests};
        });
        !recorded) {
      (void)platform::remove_file(verified_download);
      return error(recorded.error());
    }

    ready(DownloadReady{*verified_download_text, manifest_, digests.size, total_});
  }

 private:
  enum class Outcome { done, broken, ended };
  // Why the last answer to a range request was the whole file, if it was.
  enum class Restart { none, not_continued, changed };

  // Begins the file with the first candidate that answers with status 200 (done); any other
  // answer below 400 (no content, a part, a redirect without a target) is not the file. A server
  // that stalls before the file's first byte is asked again as one that stalls in it is
  // (broken). Ended after the error report.
  Outcome request(net::HttpClient& client) {
    std::string last_error;
    for (const auto& url : request_candidates(download_url(manifest_))) {
      auto response = client.get(url);
      if (!response && response.error().stall != net::Stall::none) {
        url_ = url;
        broken_ = stall_text(response.error().stall);
        return Outcome::broken;
      }
      if (!response) {
        last_error = response.error().message;
      } else if (const int status = (*response)->status(); status != 200) {
        last_error =
            fmt::format(download_text::kUnexpectedStatus, (*response)->final_url(), status);
      } else {
        url_ = url;
        return begin(std::move(*response)) ? Outcome::done : Outcome::ended;
      }
    }
    error(fmt::format(download_text::kFailed, last_error));
    return Outcome::ended;
  }

  // The client's stall in the launcher's words.
  std::string stall_text(net::Stall stall) const {
    if (stall == net::Stall::too_slow)
      return too_slow_text(settings_.client.minimum_rate.value_or(kDownloadMinimumRate));
    return silent_text(settings_.client.read_timeout);
  }

  // Starts the file from its first byte with a whole-file answer; false after the error report.
  bool begin(std::unique_ptr<net::Response> response) {
    response_ = std::move(response);
    pipeline_.reset();
    staged_.reset();
    loaded_ = 0;
    total_ = announced_length(response_->header("Content-Length"));
    // Without a length from the server, the size the manifest names still gives a percentage.
    if (total_ == 0) total_ = manifest_.size.value_or(0);
    if (total_ > download_size_limit(manifest_)) {
      end_with(download_text::kTooBig);
      return false;
    }
    validator_ = resume_validator(response_->header("ETag"), response_->header("Last-Modified"));
    // A server that says it serves no ranges is asked for the whole file again.
    if (const auto ranges = response_->header("Accept-Ranges"); ranges && *ranges == "none")
      validator_.reset();
    // Written under a private name, and only checked, complete and synced under its public name.
    auto staged = StagedFile::create(dir_);
    if (!staged) {
      error(fmt::format(download_text::kStaging, staged.error()));
      return false;
    }
    staged_.emplace(std::move(*staged));
    auto pipeline = DigestPipeline::start(wants_sha256(manifest_));
    if (!pipeline) {
      end_with(fmt::format(download_text::kFailed, pipeline.error()));
      return false;
    }
    pipeline_ = std::move(*pipeline);
    return true;
  }

  // Receives the file to its end, resuming after breaks and stalls; `asked` is how the first
  // request went. False after the error report.
  bool receive_all(net::HttpClient& client, Outcome asked) {
    std::size_t resumptions = 0;
    for (;;) {
      if (asked == Outcome::done) {
        const Outcome received = receive();
        if (received != Outcome::broken) return received == Outcome::done;
      }
      // Asks again until an answer continues the file or no resumption is left.
      if (resumptions == settings_.resume_pauses.size()) {
        end_with(given_up_text(resumptions));
        return false;
      }
      std::this_thread::sleep_for(settings_.resume_pauses[resumptions++]);
      if (over_time()) {
        end_with(too_long_text(limit_));
        return false;
      }
      asked = ask_again(client);
      if (asked == Outcome::ended) return false;
    }
  }

  // The end when no resumption is left: the last break, and why the file started over if the
  // last answer to a range request was the whole file.
  std::string given_up_text(std::size_t resumptions) const {
    std::string why;
    if (restart_ == Restart::not_continued) why = download_text::kNotContinued;
    if (restart_ == Restart::changed) why = download_text::kChanged;
    return fmt::format(download_text::kGaveUp, broken_, resumptions, why);
  }

  // Asks for the rest of the file (done), or for all of it when the rest cannot be had. Broken
  // when the server gave nothing usable; ended after the error report.
  Outcome ask_again(net::HttpClient& client) {
    const bool ranged = validator_ && loaded_ > 0;
    auto answer = client.get(
        url_, ranged ? resume_header_lines(loaded_, *validator_) : std::vector<std::string>{});
    if (!answer) {
      broken_ = answer.error().stall != net::Stall::none
                    ? stall_text(answer.error().stall)
                    : fmt::format(download_text::kFailed, answer.error().message);
      return Outcome::broken;
    }
    net::Response& r = **answer;
    if (ranged && r.status() == 206) {
      if (continues_file(r.header("Content-Range"), r.header("ETag"), loaded_, total_,
                         *validator_)) {
        response_ = std::move(*answer);
        restart_ = Restart::none;
        return Outcome::done;
      }
      // Some other part: the next request asks for the whole file.
      validator_.reset();
      broken_ = fmt::format(download_text::kPartDoesNotFit, r.final_url());
      return Outcome::broken;
    }
    if (r.status() != 200) {
      broken_ = fmt::format(download_text::kFailed, fmt::format(download_text::kUnexpectedStatus,
                                                                r.final_url(), r.status()));
      return Outcome::broken;
    }
    // The whole file again: it starts over, within the same resumptions. Asked for the rest of
    // the file under one validator, an answer under the same one means that the server ignores
    // ranges; under another, that the file changed.
    if (ranged) {
      const bool changed =
          resume_validator(r.header("ETag"), r.header("Last-Modified")) != validator_;
      restart_ = changed ? Restart::changed : Restart::not_continued;
    }
    return begin(std::move(*answer)) ? Outcome::done : Outcome::ended;
  }

  // Streams the body into the staged file and the digests.
  Outcome receive() {
    const std::uint64_t limit = download_size_limit(manifest_);
    for (;;) {
      const std::span<char> space = pipeline_->space();
      auto read = response_->read(space);
      if (!read) {
        // A connection that went silent (a link that dropped without a word) is resumed like
        // one that broke; the resumptions' limit still ends a server that stays too slow.
        broken_ = response_->stall() == net::Stall::too_slow
                      ? too_slow_text(settings_.client.minimum_rate.value_or(kDownloadMinimumRate))
                      : fmt::format(download_text::kReading, read.error());
        return Outcome::broken;
      }
      if (*read == 0) return Outcome::done;
      // An endless body stops here, before it fills the disk.
      if (*read > limit - loaded_) return end_with(download_text::kTooBig);
      if (auto written = staged_->write_all(std::string_view(space.data(), *read)); !written)
        return end_with(fmt::format(download_text::kWriting, written.error()));
      pipeline_->filled(*read);
      loaded_ += *read;
      if (over_time()) return end_with(too_long_text(limit_));
      report_progress();
    }
  }

  // Progress only ever grows: after a start from zero nothing is sent until the file is past
  // what has already been reported.
  void report_progress() {
    const std::uint8_t pct = progress_percent(loaded_, total_, last_pct_);
    if (loaded_ <= last_loaded_ || pct < last_pct_) return;
    const auto now = Clock::now();
    const auto elapsed = now > last_event_ ? now - last_event_ : Clock::duration::zero();
    if (elapsed < kProgressInterval && pct == last_pct_) return;
    // Taken before the report: time the listener spends on it counts towards the interval.
    last_event_ = Clock::now();
    progress(DownloadProgress{pct, loaded_, total_});
    last_pct_ = pct;
    last_loaded_ = loaded_;
  }

  bool over_time() const { return Clock::now() - started_ > limit_; }

  // Ends the download: the staged file is gone before the listener hears why.
  Outcome end_with(std::string_view message) {
    pipeline_.reset();
    staged_.reset();
    error(message);
    return Outcome::ended;
  }

  // A report that fails never stops the download.
  void progress(const DownloadProgress& progress) {
    try {
      report_.progress(progress);
    } catch (...) {
    }
  }
  void ready(const DownloadReady& ready) {
    try {
      report_.ready(ready);
    } catch (...) {
    }
  }
  void error(std::string_view message) {
    try {
      report_.error(message);
    } catch (...) {
    }
  }

  DownloadReport& report_;
  const UpdateManifest& manifest_;
  const DownloadSettings& settings_;
  VerifiedSlot& verified_;

  std::filesystem::path dir_;
  std::string url_;  // the candidate that answered
  Clock::time_point started_;
  std::chrono::milliseconds limit_{};
  std::unique_ptr<net::Response> response_;
  std::optional<StagedFile> staged_;
  std::unique_ptr<DigestPipeline> pipeline_;
  std::optional<std::string> validator_;
  std::string broken_;  // why the transfer broke off, for the message if it cannot go on
  Restart restart_ = Restart::none;
  std::uint64_t loaded_ = 0;
  std::uint64_t total_ = 0;

  std::uint8_t last_pct_ = 0;
  std::uint64_t last_loaded_ = 0;
  Clock::time_point last_event_ = Clock::now();
};

}  // namespace

net::ClientOptions download_client_options() {
  net::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(8);
  options.read_timeout = std::chrono::seconds(120);
  options.max_redirects = 5;
  options.receive_buffer = kDownloadBufferSize;
  options.minimum_rate = kDownloadMinimumRate;
  return options;
}

std::chrono::milliseconds overall_limit(const DownloadSettings& settings,
                                        const UpdateManifest& manifest) {
  const std::uint64_t bytes = download_size_limit(manifest);
  const std::uint64_t rate = std::max<std::uint64_t>(settings.overall_rate, 1);
  return settings.overall_base +
         std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
}

std::string too_slow_text(const net::MinimumRate& rate) {
  const std::string speed = rate.bytes_per_second % 1024 == 0
                                ? fmt::format("{} KiB/s", rate.bytes_per_second / 1024)
                                : fmt::format("{} Bytes/s", rate.bytes_per_second);
  return fmt::format(download_text::kTooSlow, speed,
                     static_cast<double>(rate.window.count()) / 1000);
}

std::string silent_text(std::chrono::milliseconds read_timeout) {
  return fmt::format(download_text::kSilent, static_cast<double>(read_timeout.count()) / 1000);
}

std::string too_long_text(std::chrono::milliseconds limit) {
  return fmt::format(download_text::kTooLong, static_cast<double>(limit.count()) / 1000);
}

std::uint64_t download_size_limit(const UpdateManifest& manifest) {
  return std::min(kMaximumDownloadSize, manifest.size.value_or(kMaximumDownloadSize));
}

std::uint64_t announced_length(const std::optional<std::string>& header) {
  if (!header) return 0;
  std::string_view digits = *header;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

std::uint8_t progress_percent(std::uint64_t loaded, std::uint64_t total, std::uint8_t last_sent) {
  if (total == 0) return static_cast<std::uint8_t>(std::min<std::uint8_t>(last_sent, 88) + 2);
  if (loaded >= total) return 100;
  // loaded < total, so the percentage is below 100; the long double branch only guards the
  // product against overflow for lengths no real file has.
  if (loaded <= std::numeric_limits<std::uint64_t>::max() / 100) {
    return static_cast<std::uint8_t>(loaded * 100 / total);
  }
  return static_cast<std::uint8_t>(static_cast<long double>(loaded) * 100 / total);
}

void download_worker(DownloadReport& report, const UpdateManifest& manifest,
                     const DownloadSettings& settings, VerifiedSlot& verified) {
  // Nothing leaves the thread; the listener still learns that the download ended.
  std::string failure;
  try {
    Worker(report, manifest, settings, verified).run();
    return;
  } catch (const std::exception& e) {
    failure = fmt::format(download_text::kFailed, e.what());
  } catch (...) {
    failure = download_text::kUnknownFailure;
  }
  try {
    report.error(failure);
  } catch (...) {
  }
}

}  // namespace velmora::update
