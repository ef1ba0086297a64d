// velmora-release rollout MANIFEST (--percent P | --pause | --resume) [--secret-key FILE]
// velmora-release report ACCESS_LOG... [--halt-above PERCENT --manifest FILE [--secret-key FILE]]
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/release/access_report.hpp"
#include "tools/release/command_line.hpp"
#include "tools/release/halt_rollout.hpp"
#include "tools/release/manifest_output.hpp"
#include "tools/release/rollout.hpp"

namespace velmora::release {
namespace {

// Both commands return this result directly, so a wrong command line ends with exit code 2 before
// a manifest or log is read.
int usage(const std::string& problem) {
  std::fprintf(stderr,
               "velmora-release: %s\n"
               "usage: velmora-release rollout MANIFEST (--percent P | --pause | --resume)\n"
               "                       [--secret-key FILE]\n"
               "       velmora-release report ACCESS_LOG... [--halt-above PERCENT --manifest "
               "FILE\n"
               "                       [--secret-key FILE]]\n",
               problem.c_str());
  return 2;
}

}  // namespace

// main passes argc - 2 and argv + 2, so index 0 is the first word after "rollout". The whole
// command line is checked first; then the manifest is read, changed in memory and written back to
// the same path, so an error in reading or changing it returns before the write.
int rollout_command(int argc, char** argv) {
  std::optional<std::filesystem::path> manifest_file;
  std::optional<std::filesystem::path> secret_key;
  std::optional<RolloutChange> change;
  for (int i = 0; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Takes the first change and refuses a second, even an identical one: "--pause --pause" fails
    // just as "--percent 20 --pause" does, so no change silently replaces another.
    const auto set = [&](RolloutChange wanted) {
      if (change) return false;
      change = wanted;
      return true;
    };
    if (option == "--pause" || option == "--resume") {
      if (!set({option == "--pause" ? RolloutChange::Kind::pause : RolloutChange::Kind::resume}))
        return usage("give one of --percent, --pause and --resume");
    } else if (option == "--percent" || option == "--secret-key") {
      if (i + 1 >= argc) return usage("missing value after " + std::string(option));
      const std::string value = argv[++i];
      if (option == "--secret-key") {
        secret_key = value;
        continue;
      }
      const auto percent = number_from<int>(value);
      if (!percent) return usage("--percent must be a whole number from 0 to 100");
      if (!set({RolloutChange::Kind::percent, *percent}))
        return usage("give one of --percent, --pause and --resume");
    } else if (!option.starts_with("--") && !manifest_file) {
      // A second word without "--" does not replace the first; it ends in the unknown-option
      // error.
      manifest_file = std::string(option);
    } else {
      return usage("unknown option " + std::string(option));
    }
  }
  if (!manifest_file || !change) return usage("give MANIFEST and --percent, --pause or --resume");
  auto manifest = read_manifest_file(*manifest_file);
  if (!manifest) return failed(manifest.error());
  const auto changed = change_rollout(std::move(*manifest), *change, Clock::now());
  if (!changed) return failed(manifest_file->string() + ": " + changed.error());
  // The signature comment is built from the channel and "published" of the changed manifest, so it
  // describes the text being written and not the one that was read.
  if (auto written = write_manifest(*manifest_file, changed->text,
                                    manifest_comment(changed->channel, changed->published),
                                    secret_key, stderr);
      !written)
    return failed(written.error());
  return 0;
}

// Words without "--" may stand anywhere between the options, and each adds one log; all logs go
// into one set of counts. The manifest is touched only when a threshold was given.
int report_command(int argc, char** argv) {
  std::vector<std::filesystem::path> logs;
  std::optional<double> halt_above;
  std::optional<std::filesystem::path> manifest_file;
  std::optional<std::filesystem::path> secret_key;
  for (int i = 0; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (!option.starts_with("--")) {
      logs.emplace_back(std::string(option));
      continue;
    }
    if (i + 1 >= argc) return usage("missing value after " + std::string(option));
    const std::string value = argv[++i];
    if (option == "--halt-above") {
      halt_above = number_from<double>(value);
      if (!halt_above || *halt_above < 0 || *halt_above > 100)
        return usage("--halt-above must be a percentage from 0 to 100");
    } else if (option == "--manifest") {
      manifest_file = value;
    } else if (option == "--secret-key") {
      secret_key = value;
    } else {
      return usage("unknown option " + std::string(option));
    }
  }
  if (logs.empty()) return usage("give the access logs to read");
  // Compares whether the options were given, not their values, because 0 is a valid threshold.
  // This also guarantees that *manifest_file holds a path once halt_above does.
  if (halt_above.has_value() != manifest_file.has_value())
    return usage("--halt-above and --manifest go together");
  const auto counts = read_access_logs(logs);
  if (!counts) return failed(counts.error());
  // Printed before the halt is tried, so the report is on stdout even when halt_if_above fails.
  std::fputs(format_report(*counts).c_str(), stdout);
  if (!halt_above) return 0;
  const auto decision =
      halt_if_above(*counts, *halt_above, *manifest_file, secret_key, Clock::now(), stderr);
  if (!decision) return failed(decision.error());
  std::printf("%s\n", decision->message.c_str());
  return 0;
}

}  // namespace velmora::release
