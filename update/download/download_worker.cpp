#include "update/download/download_worker.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>

#include "net/proxy.hpp"
#include "update/download/digest_pipeline.hpp"
#include "update/download/download_texts.hpp"
#include "update/download/outcome_report.hpp"
#include "update/download/package_rebuild.hpp"
#include "update/download/resume_rules.hpp"
#include "update/download/running_executable.hpp"
#include "update/download/staged_file.hpp"
#include "update/executable_dir.hpp"
#include "update/update_files.hpp"
#include "update/update_log.hpp"
#include "update/update_urls.hpp"
#include "update/version_info.hpp"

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
      return report_error(dropped.error());

    const auto exe = settings_.current_exe();
    const auto folder = executable_dir(exe);
    if (!folder) return report_error(folder.error());
    dir_ = *folder;
    verified_download_ = dir_ / kFiles.verified_download;
    // A new version started by its installer runs from that name until it is moved into place;
    // a download must not take its file away. The next start runs from the public name.
    if (runs_before_its_move()) return report_error(std::string(download_text::kRunsBeforeItsMove));
    (void)platform::remove_file(verified_download_);

    // The path is handed on as text; a path that is not text could not come back
    // through mark_downloaded, so say so before fetching anything.
    const auto verified_download_text = platform::path_text(verified_download_);
    if (!verified_download_text) {
      return report_error(
          fmt::format(download_text::kPathNotText, platform::display(verified_download_)));
    }
    verified_download_text_ = *verified_download_text;

    // A manifest without packages is fetched exactly as before: no choice to tell of.
    const bool packaged = !manifest_.packages.empty() || !manifest_.ignored_packages.empty();
    const UpdateLog log{log_path(exe)};
    for (const auto& why : manifest_.ignored_packages) log(fmt::format("package: {}", why));
    running_ = map_running_executable(*exe, settings_.running_version, manifest_);
    if (running_.unreadable)
      log(fmt::format("package: running executable: {}", *running_.unreadable));
    if (auto passed = passed_over_patch(manifest_, running_.running))
      log(fmt::format("package: {}", *passed));
    const auto choices = package_choices(manifest_, running_.running);

    net::ClientOptions client_options = settings_.client;
    // Every file is checked by the publisher's signature: the system's store may vouch too.
    client_options.system_store_fallback = !settings_.public_keys.empty();
    client_options.note = settings_.log;
    net::HttpClient client(client_options);
    note(fmt::format("proxy for the download: {}",
                     net::describe_proxy_for(download_url(manifest_))));
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (packaged) log(fmt::format("package: {}", choice_text(choices[i])));
      if (fetch(client, choices[i])) return;
      if (i + 1 == choices.size()) return report_error(failure_);
      log(fmt::format("package failed: {}: {}", choice_text(choices[i]), failure_));
    }
  }

 private:
  enum class Outcome { done, broken, ended };

  // One way to the executable, to its ready report (true) or its failure (false, in failure_).
  bool fetch(net::HttpClient& client, const PackageChoice& choice) {
    choice_ = choice;
    failure_.clear();
    fetched_ = manifest_;
    if (choice.kind != PackageKind::full) {
      // What is fetched is the package: its own address, size and digest bound and check it.
      fetched_ = UpdateManifest{manifest_.version, "", {}, choice.url};
      fetched_.size = choice.size;
      fetched_.sha256 = choice.sha256;
    }
    // The next way carries on from the progress shown so far, which never goes back. A package
    // leaves a tenth of what is left for its rebuild and for the ways after it, should it fail.
    pct_base_ = last_pct_;
    pct_top_ = choice.kind == PackageKind::full
                   ? 100
                   : static_cast<std::uint8_t>(pct_base_ + (100 - pct_base_) * 9 / 10);
    own_pct_ = 0;
    last_loaded_ = 0;
    validator_.reset();
    restart_ = Restart::none;
    started_ = Clock::now();
    limit_ = overall_limit(settings_, fetched_);
    const Outcome first = request(client);
    if (first == Outcome::ended || !receive_all(client, first)) return false;

    const FileDigests digests = pipeline_->finish();
    if (choice.kind == PackageKind::full) return finish(digests);
    return rebuild(digests);
  }

  // Checks the package as it came (its size and digest), then rebuilds the executable from it
  // into a staged file of its own and checks that as a fetched executable.
  bool rebuild(const FileDigests& package) {
    if (auto sealed = staged_->seal(); !sealed)
      return failed(fmt::format(download_text::kWriting, sealed.error()));
    if (auto checked = check_release(fetched_, package, {}, staged_->path()); !checked)
      return failed(checked.error());
    auto rebuilt = StagedFile::create(dir_);
    if (!rebuilt) return failed(fmt::format(download_text::kStaging, rebuilt.error()));
    auto pipeline = DigestPipeline::start(wants_sha256(manifest_));
    if (!pipeline) return failed(fmt::format(download_text::kFailed, pipeline.error()));
    // The package's mapping ends before its file is removed, which Windows refuses while mapped.
    if (auto made = decode(*rebuilt, **pipeline); !made) return failed(made.error());
    // From here on the staged file is the rebuilt executable; the package is gone.
    staged_.emplace(std::move(*rebuilt));
    pipeline_ = std::move(*pipeline);
    return finish(pipeline_->finish());
  }

  // The executable from the staged package, with the running executable as a patch's reference.
  Status decode(StagedFile& out, DigestPipeline& digests) {
    const auto frame = platform::MappedFile::open(staged_->path());
    if (!frame) return fail(fmt::format(download_text::kPackageRead, frame.error()));
    std::span<const char> reference;
    if (choice_.kind == PackageKind::patch) {
      if (!running_.file) return fail(std::string(download_text::kNoReference));
      reference = running_.file->bytes();
    }
    return rebuild_executable(frame->bytes(), reference, out, digests,
                              download_size_limit(manifest_));
  }

  // The checks of a fetched executable, and its public name once it passes them.
  bool finish(const FileDigests& digests) {
    if (digests.size < kMinimumDownloadSize) return failed(download_text::kTooSmall);
    // Checked under its private name: the public one only ever holds a verified file.
    if (auto sealed = staged_->seal(); !sealed)
      return failed(fmt::format(download_text::kWriting, sealed.error()));
    if (auto checked = check_release(manifest_, digests, settings_.public_keys, staged_->path());
        !checked) {
      return failed(checked.error());
    }
    const UpdateLog log{log_path(settings_.current_exe())};
    const auto log_wait = [&](const std::string& why) {
      log(fmt::format("download: {} held by another program ({}); trying again in 1 s",
                      kFiles.verified_download, log_value(why)));
    };
    if (auto committed = staged_->commit(verified_download_, log_wait); !committed)
      return failed(fmt::format(download_text::kWriting, committed.error()));
    if (auto recorded = verified_.with([&](auto& slot) {
          slot = VerifiedDownload{verified_download_, manifest_, digests};
        });
        !recorded) {
      (void)platform::remove_file(verified_download_);
      return failed(recorded.error());
    }
    // A package's tenth for its rebuild is done. What was received is, for a package, its own
    // bytes, as the progress counted them.
    if (choice_.kind != PackageKind::full) progress(DownloadProgress{100, loaded_, total_});
    ready(DownloadReady{verified_download_text_, manifest_, loaded_, total_});
    return true;
  }

  bool failed(std::string_view message) {
    end_with(message);
    return false;
  }

  // Why the last answer to a range request was the whole file, if it was.
  enum class Restart { none, not_continued, changed };

  // Begins the file with the first candidate that answers with status 200 (done); any other
  // answer below 400 (no content, a part, a redirect without a target) is not the file. A server
  // that stalls before the file's first byte is asked again as one that stalls in it is
  // (broken). Ended after the error report.
  Outcome request(net::HttpClient& client) {
    std::string last_error;
    for (const auto& url : request_candidates(download_url(fetched_))) {
      auto response = client.get(url);
      if (!response && response.error().stall != net::Stall::none) {
        url_ = url;
        broken_ = stall_text(response.error().stall);
        return Outcome::broken;
      }
      // A server that asks to wait is asked again after the wait, as one of the resumptions.
      if (!response && response.error().retry_after) {
        url_ = url;
        server_wait_ = response.error().retry_after;
        broken_ = fmt::format("Download: {}", response.error().message);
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
    if (total_ == 0) total_ = fetched_.size.value_or(0);
    if (total_ > download_size_limit(fetched_)) {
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
    auto pipeline = DigestPipeline::start(wants_sha256(fetched_));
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
      const auto pause = server_wait_ ? std::chrono::milliseconds(*server_wait_)
                                      : settings_.resume_pauses[resumptions];
      ++resumptions;
      if (server_wait_) {
        note(fmt::format("server asks to wait {} s before the download goes on",
                         server_wait_->count()));
        // A wait beyond the download's time bound would only end in it.
        if (Clock::now() + pause - started_ > limit_) {
          end_with(too_long_text(limit_));
          return false;
        }
        server_wait_.reset();
      }
      std::this_thread::sleep_for(pause);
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
      server_wait_ = answer.error().retry_after;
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
    const std::uint64_t limit = download_size_limit(fetched_);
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
    const std::uint8_t own = progress_percent(loaded_, total_, own_pct_);
    const auto pct = static_cast<std::uint8_t>(pct_base_ + (pct_top_ - pct_base_) * own / 100);
    if (loaded_ <= last_loaded_ || pct < last_pct_) return;
    const auto now = Clock::now();
    const auto elapsed = now > last_event_ ? now - last_event_ : Clock::duration::zero();
    if (elapsed < kProgressInterval && pct == last_pct_) return;
    // Taken before the report: time the listener spends on it counts towards the interval.
    last_event_ = Clock::now();
    progress(DownloadProgress{pct, loaded_, total_});
    last_pct_ = pct;
    own_pct_ = own;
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

  void note(const std::string& line) const {
    try {
      if (settings_.log) settings_.log(line);
    } catch (...) {
    }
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
  // A failure of one way; only the last way's reaches the listener.
  void error(std::string_view message) { failure_ = std::string(message); }
  void report_error(std::string_view message) {
    try {
      report_.error(message);
    } catch (...) {
    }
    send_outcome_report(std::string(LOCAL_VERSION), manifest_.version,
                        failed_download_outcome(message),
                        UpdateLog{log_path(settings_.current_exe())});
  }

  DownloadReport& report_;
  const UpdateManifest& manifest_;
  const DownloadSettings& settings_;
  VerifiedSlot& verified_;

  std::filesystem::path dir_;
  std::filesystem::path verified_download_;
  std::string verified_download_text_;
  MappedExecutable running_;
  PackageChoice choice_;
  UpdateManifest fetched_;  // what the current way fetches, as a manifest would describe it
  std::string failure_;
  std::string url_;  // the candidate that answered
  Clock::time_point started_;
  std::chrono::milliseconds limit_{};
  std::unique_ptr<net::Response> response_;
  std::optional<StagedFile> staged_;
  std::unique_ptr<DigestPipeline> pipeline_;
  std::optional<std::string> validator_;
  std::optional<std::chrono::seconds> server_wait_;  // asked for by the last answer
  std::string broken_;  // why the transfer broke off, for the message if it cannot go on
  Restart restart_ = Restart::none;
  std::uint64_t loaded_ = 0;
  std::uint64_t total_ = 0;

  std::uint8_t last_pct_ = 0;
  std::uint8_t pct_base_ = 0;   // where the current way's progress starts
  std::uint8_t pct_top_ = 100;  // and where its download ends
  std::uint8_t own_pct_ = 0;    // the current way's own percentage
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
