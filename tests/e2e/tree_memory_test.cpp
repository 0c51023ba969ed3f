// vark-tree-memory counts each resident page of a process tree once, however
// many of its processes map it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kBlock = 32u << 20;

// The tool's two figures for the tree under pid, in kB.
bool tree_memory(pid_t pid, long& alone, long& pss) {
  const std::string command = std::string(VARK_TREE_MEMORY) + " " + std::to_string(pid);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return false;
  const bool read = std::fscanf(out, "%ld %ld", &alone, &pss) == 2;
  return pclose(out) == 0 && read;
}

TEST(TreeMemory, PagesSharedWithAChildCountOnce) {
  void* block = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  long alone_before = 0;
  long pss_before = 0;
  ASSERT_TRUE(tree_memory(getpid(), alone_before, pss_before));
  if (alone_before < 0) GTEST_SKIP() << "page frames are hidden from this user";

  std::memset(block, 1, kBlock);
  long alone_touched = 0;
  long pss_touched = 0;
  ASSERT_TRUE(tree_memory(getpid(), alone_touched, pss_touched));

  // A child that shares every page of the block (copy on write, unwritten).
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 1;
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  long alone_shared = 0;
  long pss_shared = 0;
  const bool measured = tree_memory(getpid(), alone_shared, pss_shared);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  munmap(block, kBlock);
  ASSERT_TRUE(measured);

  const long block_kb = static_cast<long>(kBlock / 1024);
  EXPECT_GE(alone_touched - alone_before, block_kb * 9 / 10) << "the touched block is not counted";
  // The child's own pages (its stack, a few written pages) are all it adds.
  EXPECT_LT(alone_shared - alone_touched, block_kb / 4) << "shared pages were counted twice";
}

}  // namespace
