// The front channel's named pipe against the real system calls (under Wine in the test run): a
// client that stays silent, the pipe's access list, and a pipe of the same name made by someone
// else first.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/platform_win32.hpp"
#include "shell/compiled_config.hpp"
#include "shell/instance.hpp"
#include "support/temp_dir.hpp"
#include "update/update_files.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE value) : h(value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};

// This process's user.
std::string user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  Handle owned(token);
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return {};
  std::string sid(text);
  ::LocalFree(text);
  return sid;
}

std::string sid_text(PSID sid) {
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return "?";
  std::string out(text);
  ::LocalFree(text);
  return out;
}

// Counts the requests a listener hears; shared with its thread, which outlives the test.
struct Requests {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool wait_for(int n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return count >= n; });
  }
};

// The folder's instance lock, taken by this process and held for the rest of it (its id file
// names the channel's token).
std::filesystem::path hold_lock(const std::filesystem::path& folder) {
  static std::vector<FileLock> held;
  const auto lock = folder / update::kInstanceLockName;
  auto taken = FileLock::try_acquire(lock);
  EXPECT_TRUE(taken && taken->has_value());
  if (taken && taken->has_value()) held.push_back(std::move(**taken));
  return lock;
}

// A listener outlives its test: its folder must too (held in a static), or a later folder of
// this process may get the same index and meet a channel in use.
std::shared_ptr<Requests> listen(const std::filesystem::path& folder) {
  auto requests = std::make_shared<Requests>();
  auto channel = FrontChannel::open(hold_lock(folder), shell::kIdentifier);
  EXPECT_TRUE(channel) << channel.error();
  if (!channel) return requests;
  const auto served = channel->serve([requests] {
    {
      std::lock_guard lock(requests->mutex);
      ++requests->count;
    }
    requests->changed.notify_all();
  });
  EXPECT_TRUE(served) << served.error();
  return requests;
}

TEST(FrontChannelWin32, AClientThatStaysSilentDoesNotHoldUpALaterStart) {
  static const testing::TempDir tmp("front");
  const auto requests = listen(tmp.path());
  const auto name = front_channel_name(tmp.path() / update::kInstanceLockName, shell::kIdentifier);
  ASSERT_TRUE(name) << name.error();
  Handle silent(::CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(silent.h, INVALID_HANDLE_VALUE) << ::GetLastError();

  // A later start while the silent client still holds its end open.
  const auto asked = shell::ask_to_come_to_front(tmp.path());
  EXPECT_TRUE(asked) << asked.error();
  EXPECT_TRUE(requests->wait_for(2, 20s)) << requests->count << " requests heard";
  // The silent client was cut off: its end no longer reaches the listener.
  char byte = 'x';
  DWORD written = 0;
  EXPECT_FALSE(::WriteFile(silent.h, &byte, 1, &written, nullptr));
}

TEST(FrontChannelWin32, ThePipeAdmitsItsUserAlone) {
  static const testing::TempDir tmp("front");
  const auto requests = listen(tmp.path());
  (void)requests;
  const auto name = front_channel_name(tmp.path() / update::kInstanceLockName, shell::kIdentifier);
  ASSERT_TRUE(name) << name.error();
  // The access list as a client reads it back from its own end.
  Handle client(::CreateFileW(name->c_str(), GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(client.h, INVALID_HANDLE_VALUE) << ::GetLastError();
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(client.h, SE_KERNEL_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  const std::string user = user_sid();
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(sid_text(owner), user);
  // No access list at all would let everyone in.
  ASSERT_NE(dacl, nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "entries may be inherited";
  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
  EXPECT_EQ(size.AceCount, 1u);
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    const auto* header = static_cast<ACE_HEADER*>(ace);
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Not Everyone (S-1-1-0), not Anonymous (S-1-5-7), no group, no other user.
    EXPECT_EQ(sid_text(&allowed->SidStart), user) << "entry " << i;
  }
  ::LocalFree(descriptor);
}

// Wine has one user; a pipe owned by a group this user belongs to (Administrators) stands for
// one that another user made first under the launcher's name.
TEST(FrontChannelWin32, APipeOfAnotherOwnerGetsNoRequest) {
  static const testing::TempDir tmp("front");
  const auto lock = hold_lock(tmp.path());
  const auto name = front_channel_name(tmp.path() / update::kInstanceLockName, shell::kIdentifier);
  ASSERT_TRUE(name) << name.error();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:BAD:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  Handle squatter(::CreateNamedPipeW(name->c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 0, 0, 0, &attributes));
  ::LocalFree(descriptor);
  ASSERT_NE(squatter.h, INVALID_HANDLE_VALUE) << ::GetLastError();
  const auto asked = request_front(lock, shell::kIdentifier);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error(), kForeignFrontChannel);
  // The launcher that comes later cannot take the name, and runs without a channel.
  EXPECT_FALSE(FrontChannel::open(lock, shell::kIdentifier));
}

// The name without the holder's token is what anyone could work out: a pipe made first under
// it keeps nothing from the launcher, which a later start still reaches.
TEST(FrontChannelWin32, APipeUnderThePredictableNameKeepsNothingFromTheFirstWindow) {
  static const testing::TempDir tmp("front");
  const auto lock = hold_lock(tmp.path());
  const auto name = front_channel_name(lock, shell::kIdentifier);
  ASSERT_TRUE(name) << name.error();
  const std::wstring predictable = name->substr(0, name->rfind(L'-'));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:BAD:(A;;GA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  Handle squatter(::CreateNamedPipeW(predictable.c_str(), PIPE_ACCESS_INBOUND,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, &attributes));
  ::LocalFree(descriptor);
  ASSERT_NE(squatter.h, INVALID_HANDLE_VALUE) << ::GetLastError();
  const auto requests = std::make_shared<Requests>();
  auto channel = FrontChannel::open(lock, shell::kIdentifier);
  ASSERT_TRUE(channel) << channel.error();
  ASSERT_TRUE(channel->serve([requests] {
    {
      std::lock_guard guard(requests->mutex);
      ++requests->count;
    }
    requests->changed.notify_all();
  }));
  const auto asked = shell::ask_to_come_to_front(tmp.path());
  EXPECT_TRUE(asked) << asked.error();
  EXPECT_TRUE(requests->wait_for(1, 20s)) << requests->count << " requests heard";
}

}  // namespace
}  // namespace velmora::platform
