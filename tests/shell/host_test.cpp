// The host object on the recording runtime: what it calls at creation, how
// its block grows, and what it answers for the runtime's callbacks.
#include "shell/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hostprocess.h"
#include "tests/shell/fakeruntime.h"

namespace {

// An allocator that hands out one small stand-in block whatever the size,
// refuses first sizes above a limit, reserves at most `reservable` bytes and
// logs every request: the sizes a host asks for near 2 GiB cannot be had in
// a test.
struct FakeHeap {
  static inline int64_t limit = INT64_MAX;
  static inline size_t reservable = SIZE_MAX;
  static inline bool refuseGrowth = false;
  static inline std::vector<std::string> log;
  alignas(16) static inline unsigned char block[4096];
  static void* Reserve(size_t bytes, size_t* most) {
    log.push_back("reserve " + std::to_string(bytes) + " " + std::to_string(*most));
    if (static_cast<int64_t>(bytes) > limit) return nullptr;
    *most = std::max(bytes, std::min(*most, reservable));
    return block;
  }
  static bool Commit(void*, size_t bytes) {
    log.push_back("commit " + std::to_string(bytes));
    return !refuseGrowth;
  }
  static void Release(void*, size_t most) { log.push_back("release " + std::to_string(most)); }
  static void Reset() {
    limit = INT64_MAX;
    reservable = SIZE_MAX;
    refuseGrowth = false;
    log.clear();
  }
};
constexpr HostAllocator kFakeHeap = {&FakeHeap::Reserve, &FakeHeap::Commit, &FakeHeap::Release};

const std::vector<std::string> kCallbacksInstalled = {"SetMemoryGrowthCallback", "SetMemoryGrowthInPlace 1",
                                                      "SetInputDialogCallback", "SetRunningStatusCallback"};

TEST(HostObject, CreationHalvesTheRequestAndInstallsTheCallbacks) {
  struct Case {
    const char* what;
    int64_t initial;
    int64_t limit;
    StatusCode create;
    std::vector<std::string> heap;
    std::vector<std::string> calls;
    int64_t size;
  };
  std::vector<std::string> created = {"CreateRuntime 1048576 0 2"};
  created.insert(created.end(), kCallbacksInstalled.begin(), kCallbacksInstalled.end());
  std::vector<std::string> halved = {"CreateRuntime 262144 0 2"};
  halved.insert(halved.end(), kCallbacksInstalled.begin(), kCallbacksInstalled.end());
  const Case kCases[] = {
      {"fits", 1 << 20, INT64_MAX, 0, {"reserve 1048576 67108864", "release 67108864"}, created, 1 << 20},
      {"halved twice",
       1 << 20,
       300000,
       0,
       {"reserve 1048576 67108864", "reserve 524288 67108864", "reserve 262144 67108864", "release 67108864"},
       halved,
       262144},
      {"runtime refuses",
       1 << 20,
       INT64_MAX,
       kNotEnoughMemForKV,
       {"reserve 1048576 67108864", "release 67108864"},
       {"CreateRuntime 1048576 0 2"},
       0},
      {"no memory at all", 4, 0, 0, {"reserve 4 67108864", "reserve 2 67108864", "reserve 1 67108864"}, {}, 0},
  };
  for (const Case& c : kCases) {
    FakeHeap::Reset();
    FakeHeap::limit = c.limit;
    FakeRuntime runtime;
    runtime.createStatus = c.create;
    {
      HostObject host(runtime, c.initial, 64 << 20, 0, 2, kFakeHeap);
      EXPECT_EQ(runtime.calls, c.calls) << c.what;
      EXPECT_EQ(host.blockSize(), c.size) << c.what;
      const bool live = c.size != 0;
      EXPECT_EQ(host.runtime() != nullptr, live) << c.what;
      EXPECT_EQ(host.creationStatus(), live ? 0 : c.create != 0 ? c.create : kNotEnoughMemForKV) << c.what;
      if (live) {
        EXPECT_EQ(runtime.growthData, &host);
        EXPECT_EQ(runtime.dialogData, &host);
        EXPECT_EQ(runtime.statusData, &host);
      }
    }
    EXPECT_EQ(FakeHeap::log, c.heap) << c.what;
  }
}

// The block grows where it lies to the size the runtime asks for, at most
// the maximum: the runtime's pointer comes back as the host's own block,
// whatever it held before.
TEST(HostObject, GrowthGivesTheSizeAskedInPlaceUpToTheMaximum) {
  struct Case {
    int64_t initial, maximum, asked;
    size_t reservable;
    bool refuse;
    bool grows;
    int64_t want;
  };
  const Case kCases[] = {
      {1 << 20, 64 << 20, 3 << 19, SIZE_MAX, false, true, 3 << 19},
      // What the runtime lacks, not a share of the block.
      {1 << 20, 64 << 20, 1'100'000, SIZE_MAX, false, true, 1'100'000},
      {10'000'000, 12'000'000, 15'000'000, SIZE_MAX, false, true, 12'000'000},
      {12'000'000, 12'000'000, 18'000'000, SIZE_MAX, false, false, 12'000'000},
      // A size beyond 32 bits.
      {0x60000000, 0x7FF00000, 0x90000000, SIZE_MAX, false, true, 0x7FF00000},
      // The runtime asks for less than the block holds: the block never shrinks.
      {1 << 20, 64 << 20, 500'000, SIZE_MAX, false, true, 1 << 20},
      {10'000'000, 12'000'000, 15'000'000, SIZE_MAX, true, false, 10'000'000},
      // The system reserved less than the maximum: that is the limit.
      {1 << 20, 64 << 20, 3 << 19, 1'200'000, false, true, 1'200'000},
      {1'200'000, 64 << 20, 1'800'000, 1'200'000, false, false, 1'200'000},
  };
  for (const Case& c : kCases) {
    FakeHeap::Reset();
    FakeHeap::refuseGrowth = c.refuse;
    FakeHeap::reservable = c.reservable;
    FakeRuntime runtime;
    HostObject host(runtime, c.initial, c.maximum, 0, 2, kFakeHeap);
    ASSERT_NE(host.runtime(), nullptr);
    RuntimeBlock* before = host.runtime();
    RuntimeBlock* block = reinterpret_cast<RuntimeBlock*>(&runtime);  // any other address
    int64_t size = c.asked;
    FakeHeap::log.clear();
    EXPECT_EQ(runtime.growth(&block, &size, runtime.growthData), c.grows) << c.initial << " " << c.asked;
    EXPECT_EQ(host.runtime(), before) << "the block never moves";
    if (c.grows) {
      EXPECT_EQ(size, c.want);
      EXPECT_EQ(host.blockSize(), c.want);
      EXPECT_EQ(block, before);
      const std::vector<std::string> committed = {"commit " + std::to_string(c.want)};
      EXPECT_EQ(FakeHeap::log, c.want > c.initial ? committed : std::vector<std::string>{});
    } else {
      // Refused or failed: nothing changes, the pointers passed in included.
      EXPECT_EQ(size, c.asked);
      EXPECT_EQ(host.blockSize(), c.initial);
      EXPECT_EQ(block, reinterpret_cast<RuntimeBlock*>(&runtime));
      EXPECT_EQ(FakeHeap::log.size(), c.refuse ? 1u : 0u);
    }
  }
}

// A host that answers the dialog and watches the running status.
class AnsweringHost : public HostObject {
 public:
  using HostObject::HostObject;
  bool AskUser(const char* title, int32_t titleLength, const char* prompt, int32_t promptLength, char* edit,
               int32_t editSize, int32_t* editLength, int32_t flag) override {
    asked = std::string(title, titleLength) + "|" + std::string(prompt, promptLength) + "|" + std::to_string(editSize) +
            "|" + std::to_string(flag);
    if (edit != nullptr && editSize >= 2) {
      edit[0] = 'o';
      edit[1] = 'k';
      *editLength = 2;
    }
    return edit != nullptr;
  }
  void SetRunningStatus(int32_t state, double) override { states.push_back(state); }
  std::string asked;
  std::vector<int32_t> states;
};

TEST(HostObject, CallbacksReachTheHostsAnswers) {
  FakeHeap::Reset();
  FakeRuntime runtime;
  HostObject plain(runtime, 1 << 16, 1 << 20, 0, 2, kFakeHeap);
  char edit[8] = {};
  int32_t length = 0;
  EXPECT_EQ(runtime.dialog("t", 1, "p", 1, edit, 8, &length, 1, runtime.dialogData), 0) << "the base class declines";
  runtime.status(1, 0.0, runtime.statusData);

  AnsweringHost host(runtime, 1 << 16, 1 << 20, 0, 2, kFakeHeap);
  EXPECT_EQ(runtime.dialog("Name", 4, "Your name?", 10, edit, 8, &length, 1, runtime.dialogData), 1);
  EXPECT_EQ(host.asked, "Name|Your name?|8|1");
  EXPECT_EQ(std::string(edit, length), "ok");
  EXPECT_EQ(runtime.dialog("Note", 4, "Done.", 5, nullptr, 0, nullptr, 0, runtime.dialogData), 0);
  runtime.status(1, 0.5, runtime.statusData);
  runtime.status(0, 0.5, runtime.statusData);
  EXPECT_EQ(host.states, (std::vector<int32_t>{1, 0}));
}

bool FailIfRead(void*, int32_t, void*) {
  ADD_FAILURE() << "the stream was read";
  return false;
}
void FailIfMoved(int32_t, int64_t*, void*) { ADD_FAILURE() << "the stream was moved"; }

TEST(HostObject, RestoreForwardsOrReportsTheCreationStatus) {
  FakeHeap::Reset();
  {
    FakeRuntime runtime;
    runtime.createStatus = kNotEnoughMemForKV;
    HostObject host(runtime, 1 << 20, 1 << 20, 0, 2, kFakeHeap);
    runtime.calls.clear();
    EXPECT_EQ(host.RestoreImage(&FailIfRead, &FailIfMoved, nullptr), kNotEnoughMemForKV);
    EXPECT_TRUE(runtime.calls.empty());
  }
  {
    // With the real runtime: a block under its minimum.
    LinkedRuntime linked;
    HostObject host(linked, 4096, 1 << 20, 0, 2);
    EXPECT_EQ(host.creationStatus(), kNotEnoughMemForKV);
    EXPECT_EQ(host.runtime(), nullptr);
    EXPECT_EQ(host.RestoreImage(&FailIfRead, &FailIfMoved, nullptr), kNotEnoughMemForKV);
  }
  {
    // Named extensions are looked for beside the executable; one that loads
    // nothing stops the restore, since the image's code was compiled against
    // its natives.
    FakeRuntime runtime;
    runtime.extensionNames = {"lapack", "serial", "plot"};
    runtime.loadable = {"lapack", "plot"};
    runtime.restoreStatus = 0;
    HostObject host(runtime, 1 << 20, 1 << 20, 0, 2, kFakeHeap);
    runtime.calls.clear();
    EXPECT_EQ(host.RestoreImage(&FailIfRead, &FailIfMoved, nullptr), kInitError);
    const std::string folder = PathBesideExecutable("KVRuntimeExt");
    EXPECT_EQ(runtime.calls,
              (std::vector<std::string>{"RestoreApplicationImage", "LoadRuntimeExtensions 97 " + folder + " 0 lapack",
                                        "LoadRuntimeExtensions 97 " + folder + " 0 serial"}));
    runtime.loadable.push_back("serial");
    EXPECT_EQ(host.RestoreImage(&FailIfRead, &FailIfMoved, nullptr), 0);
    runtime.restoreStatus = kInitError;
    EXPECT_EQ(host.RestoreImage(&FailIfRead, &FailIfMoved, nullptr), kInitError);
  }
}

TEST(HostObject, InstallsTheHostNativesOnlyWithARuntime) {
  const HostNativeSetup setup = {DesktopConsoleHooks(), nullptr, nullptr, true};
  for (const StatusCode create : {0, 10004}) {
    FakeHeap::Reset();
    FakeRuntime runtime;
    runtime.createStatus = create;
    HostObject host(runtime, 1024, 4096, 0, 2, kFakeHeap);
    runtime.calls.clear();
    EXPECT_EQ(host.InstallHostNatives(setup), create);
    EXPECT_EQ(runtime.calls, create == 0 ? std::vector<std::string>{"InstallRuntimeNativeLibrary +write 80"}
                                         : std::vector<std::string>{});
  }
}

}  // namespace
