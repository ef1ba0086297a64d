/*
 * Runs the minisign program as a child process and exchanges keys, signatures and results with it
 * through files in the object's folder. generate() and sign() throw when the tool fails, as there
 * is no output to go on with, while verifies() turns the exit status into its answer.
 */
#include "support/minisign_tool.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>
#include <stdexcept>

#include "support/files.hpp"

extern char** environ;

namespace velmora::testing {
namespace {

// Needs at least two elements: argv[1], the mode such as "-G", goes into the message.
void must(const std::vector<std::string>& argv) {
  if (run_quietly(argv) != 0) throw std::runtime_error("minisign failed: " + argv[1]);
}

}  // namespace

int run_quietly(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an empty stdin, a tool that asks for input meets the end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives the spawn; the list must end in null.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

MinisignKey Minisign::generate(const std::string& name) const {
  MinisignKey key{dir_ / (name + ".key"), dir_ / (name + ".pub"), {}};
  must({MINISIGN, "-G", "-W", "-f", "-p", key.public_key_file.string(), "-s",
        key.secret_key.string()});
  std::istringstream lines(slurp(key.public_key_file));
  std::getline(lines, key.public_key);  // the untrusted comment
  std::getline(lines, key.public_key);
  return key;
}

std::string Minisign::sign(const MinisignKey& key, const std::filesystem::path& file,
                           std::string_view trusted_comment, bool legacy) const {
  // The next signature reuses this file, so the text is returned and not the path.
  const auto out = dir_ / "signature.minisig";
  std::vector<std::string> argv{
      MINISIGN, "-S",         "-s", key.secret_key.string(),     "-m", file.string(),
      "-x",     out.string(), "-t", std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  must(argv);
  return slurp(out);
}

bool Minisign::verifies(const MinisignKey& key, const std::filesystem::path& file,
                        const std::string& signature) const {
  const auto sig = dir_ / "check.minisig";
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // minisign reads it.
  std::ofstream(sig, std::ios::binary) << signature;
  return run_quietly({MINISIGN, "-V", "-p", key.public_key_file.string(), "-m", file.string(), "-x",
                      sig.string()}) == 0;
}

}  // namespace velmora::testing
