// An application image written from a live runtime, packed into a container
// after an executable's stand-in bytes, and loaded through the real runtime.
#include "shell/attachedapp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/hostprocess.h"
#include "tests/runtime/imagefixture.h"
#include "tests/shell/containerbytes.h"

namespace {

std::string WriteAttachedFile(const std::vector<uint8_t>& bytes) {
  char path[] = "/tmp/rvo-attached-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return path;
}

TEST(AttachedApplication, RestoresThroughTheRuntimeAndReadsTheTitle) {
  GrowingRuntime source(1 << 20);
  BuildDemoApplication(source.block);
  const std::vector<std::vector<uint8_t>> chunks = WriteApplicationImageChunks(source.block);
  const std::string header = "Application: demo\r\nVersion: 1";
  const std::string path = WriteAttachedFile(BuildContainer(std::string(1000, '\x7F'), header, chunks));

  struct Case {
    const char* what;
    int64_t initial;
  };
  // The small block grows during the restore through the host.
  const Case kCases[] = {{"roomy block", 4 << 20}, {"small block", 64 << 10}};
  for (const Case& c : kCases) {
    LinkedRuntime runtime;
    HostObject host(runtime, c.initial, 64 << 20, 0, 2);
    ASSERT_NE(host.runtime(), nullptr);
    AttachedApplication app;
    ASSERT_TRUE(LoadEmbeddedApplication(host, path, &app)) << c.what;
    EXPECT_EQ(app.header, header);
    EXPECT_EQ(app.title, "Curve and point") << c.what;
    if (c.initial < (1 << 20)) {
      EXPECT_GT(host.blockSize(), c.initial) << c.what;
    }
  }

  // A restore that fails leaves no title.
  const auto expectRefused = [](const std::string& file) {
    LinkedRuntime runtime;
    HostObject host(runtime, 4 << 20, 64 << 20, 0, 2);
    AttachedApplication app;
    EXPECT_FALSE(LoadEmbeddedApplication(host, file, &app)) << file;
    EXPECT_EQ(app.title, "") << file;
    std::remove(file.c_str());
  };
  std::vector<std::vector<uint8_t>> damaged = chunks;
  damaged.back().push_back(0);
  expectRefused(WriteAttachedFile(BuildContainer("EXE", header, damaged)));
  // An extension that is not there stops the restore: the image's code
  // would call other natives by its natives' numbers.
  expectRefused(WriteAttachedFile(
      BuildContainer("EXE", header, WriteApplicationImageChunks(source.block, "absentextension"))));
  {
    // Without a runtime nothing is read.
    LinkedRuntime runtime;
    HostObject host(runtime, 4096, 64 << 20, 0, 2);
    AttachedApplication app;
    EXPECT_FALSE(LoadEmbeddedApplication(host, path, &app));
  }
  AttachedApplication none;
  LinkedRuntime runtime;
  HostObject host(runtime, 4 << 20, 64 << 20, 0, 2);
  EXPECT_FALSE(LoadEmbeddedApplication(host, path + ".missing", &none));
  // The test binary itself carries no container.
  EXPECT_FALSE(LoadEmbeddedApplication(host, "", &none));
  std::remove(path.c_str());
}

}  // namespace

namespace {

// The shell loads an extension an image names from beside its executable,
// with the linked runtime, and the image's code reaches its natives.
TEST(AttachedApplication, AnExtensionTheImageNamesLoadsBesideTheExecutable) {
  GrowingRuntime source(1 << 20);
  int loaded = 0;
  const std::string folder = PathBesideExecutable("KVRuntimeExt");
  ASSERT_EQ(LoadExtensionLibraries(
                source.ctx(), nullptr, folder.c_str(), false, "kvtestext", 9,
                [](const char*, void* count) { ++*static_cast<int*>(count); }, &loaded),
            kOk);
  ASSERT_EQ(loaded, 1);
  const char kText[] = "function y = dbl(x)\ny = twice(x) + installarg;\n";
  ASSERT_EQ(DeclareAndCompileFunction(source.ctx(), "dbl", nullptr, 0, kText, sizeof kText - 1, 1, false), kOk);
  const std::vector<std::vector<uint8_t>> chunks = WriteApplicationImageChunks(source.block, "kvtestext");

  LinkedRuntime runtime;
  HostObject host(runtime, 4 << 20, 64 << 20, 0, 2);
  ImageChunks image{chunks, 0};
  ASSERT_EQ(host.RestoreImage(&ReadImageChunk, &SeekImageChunk, &image), kOk);
  EngineContext* ctx = RuntimeEngine(host.runtime());
  ASSERT_EQ(PushRealScalar(ctx, 4), kOk);
  ASSERT_EQ(RunFunctionByName(ctx, "dbl", nullptr, 1, 1, false, 0, 0), kOk);
  double y = 0;
  ASSERT_EQ(PopRealScalar(ctx, &y), kOk);
  EXPECT_EQ(y, 8 + 97) << "the extension's natives, installed with the shell's argument";
}

}  // namespace
