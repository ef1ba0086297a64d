// velmora-release: writes the manifest an update server serves for a new executable.
//
//   velmora-release --exe FILE --version V [--date D] [--note TEXT]... [--download-url URL]
//                   (--secret-key FILE | --minisig FILE) --public-key FILE... [--output FILE]
//                   [--channel C] [--percent P | --rollout-hours H] [--critical]
//                   [--expires DAYS] [--previous-manifest FILE]
//                   [--packages FOLDER [--previous FILE]...]
//   velmora-release --show-trust FILE
//   velmora-release rollout MANIFEST (--percent P | --pause | --resume) [--secret-key FILE]
//   velmora-release report ACCESS_LOG... [--halt-above PERCENT --manifest FILE]
//
// FILE is named "velmora" or "velmora.exe", the name the launchers install it under.
// --secret-key signs with a minisign secret key made without a password (minisign -G -W).
// --minisig takes a signature made by `minisign -S -t "velmora version:V file:NAME"` instead.
// FILE says what it trusts (the record its build wrote into it): it must be a release build of
// version V that trusts exactly the keys given with --public-key (repeated for several), and the
// signature must verify with one of them. --test-build accepts a test build (for the tests).
// --show-trust prints what FILE trusts.
// --base-url names the update server, which must be the one the build asks: the download address
// is then HOST/version/V/ and the executable's file name (velmora.exe for Windows, which must be a
// PE file; velmora an ELF file). Addresses are https:// only; notes and date UTF-8 text; every
// file given a regular file. The manifest goes to --output, or to standard output.
// The manifest is signed too, into "{output}.minisig", when --secret-key is given; otherwise the
// minisign command that signs it is printed. "published" is now; --channel (default stable),
// --percent or --rollout-hours (a roll-out from now over H hours), --critical, --expires (days
// from now) and --previous-manifest (the release offered outside the roll-out) steer it.
// --packages FOLDER writes velmora.zst (velmora.exe.zst) and, for each earlier published
// executable given with --previous, velmora.from-{V}.zst there, for HOST/version/V/.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "tools/release/command_line.hpp"
#include "tools/release/manifest_output.hpp"
#include "tools/release/release_manifest.hpp"
#include "tools/release/trust_record.hpp"

namespace {

using namespace velmora;

int usage(const std::string& problem) {
  std::fprintf(stderr,
               "velmora-release: %s\n"
               "usage: velmora-release --exe FILE --version V [--date D] [--note TEXT]...\n"
               "                       [--download-url URL | --base-url https://HOST]\n"
               "                       (--secret-key FILE | --minisig FILE) --public-key FILE...\n"
               "                       [--output FILE] [--test-build] [--channel C]\n"
               "                       [--percent P | --rollout-hours H] [--critical]\n"
               "                       [--expires DAYS] [--previous-manifest FILE]\n"
               "                       [--packages FOLDER [--previous FILE]...]\n"
               "       velmora-release --show-trust FILE\n"
               "       velmora-release rollout MANIFEST (--percent P | --pause | --resume)\n"
               "       velmora-release report ACCESS_LOG... [--halt-above PERCENT --manifest "
               "FILE]\n",
               problem.c_str());
  return 2;
}

int show_trust(const std::string& file) {
  const auto record = release::read_trust_record(file);
  if (!record) {
    std::fprintf(stderr, "velmora-release: %s\n", record.error().c_str());
    return 1;
  }
  std::printf("build %s\nversion %s\nserver %s\n", record->build.c_str(), record->version.c_str(),
              record->server.c_str());
  for (const auto& key : record->keys) std::printf("key %s\n", key.c_str());
  for (const auto& authority : record->authorities)
    std::printf("authority %s\n", authority.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "rollout")
    return release::rollout_command(argc - 2, argv + 2);
  if (argc > 1 && std::string_view(argv[1]) == "report")
    return release::report_command(argc - 2, argv + 2);
  release::ReleaseInput input;
  std::string output;
  bool have_exe = false;
  bool have_version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--test-build" || option == "--critical") {
      (option == "--critical" ? input.staging.critical : input.test_build_allowed) = true;
      continue;
    }
    if (i + 1 >= argc) return usage(std::string("missing value after ") + argv[i]);
    const std::string value = argv[++i];
    if (option == "--exe") {
      input.executable = value;
      have_exe = true;
    } else if (option == "--version") {
      input.version = value;
      have_version = true;
    } else if (option == "--date") {
      input.date = value;
    } else if (option == "--note") {
      input.notes.push_back(value);
    } else if (option == "--download-url") {
      input.download_url = value;
    } else if (option == "--base-url") {
      input.base_url = value;
    } else if (option == "--secret-key") {
      input.secret_key = value;
    } else if (option == "--minisig") {
      input.minisig = value;
    } else if (option == "--public-key") {
      input.public_keys.emplace_back(value);
    } else if (option == "--show-trust") {
      return show_trust(value);
    } else if (option == "--output") {
      output = value;
    } else if (option == "--channel") {
      input.staging.channel = value;
    } else if (option == "--packages") {
      input.packages = value;
    } else if (option == "--previous") {
      input.previous.emplace_back(value);
    } else if (option == "--previous-manifest") {
      input.staging.previous_manifest = value;
    } else if (option == "--percent" || option == "--rollout-hours" || option == "--expires") {
      const auto number = release::number_from<int>(value);
      if (!number) return usage(std::string(option) + " takes a whole number");
      (option == "--percent"         ? input.staging.percent
       : option == "--rollout-hours" ? input.staging.rollout_hours
                                     : input.staging.expires_days) = *number;
    } else {
      return usage("unknown option " + std::string(option));
    }
  }
  if (!have_exe || !have_version) return usage("--exe and --version are required");
  if (output.empty() && input.secret_key)
    return usage("--secret-key signs the manifest too, into {output}.minisig: give --output");
  input.now = std::chrono::floor<std::chrono::seconds>(release::Clock::now());
  auto launcher = release::read_trust_record(input.executable);
  if (!launcher) {
    std::fprintf(stderr, "velmora-release: %s\n", launcher.error().c_str());
    return 1;
  }
  input.launcher = std::move(*launcher);

  const auto manifest = release::make_manifest(input);
  if (!manifest) {
    std::fprintf(stderr, "velmora-release: %s\n", manifest.error().c_str());
    return 1;
  }
  if (output.empty()) {
    std::fputs(manifest->c_str(), stdout);
    std::fprintf(stderr, "velmora-release: sign the manifest once saved as lastversion:\n  %s\n",
                 release::manifest_sign_command(
                     "lastversion",
                     release::manifest_comment(input.staging.channel, release::rfc3339(input.now)))
                     .c_str());
    return 0;
  }
  const auto comment =
      release::manifest_comment(input.staging.channel, release::rfc3339(input.now));
  if (auto written = release::write_manifest(output, *manifest, comment, input.secret_key, stderr);
      !written)
    return release::failed(written.error());
  return 0;
}
