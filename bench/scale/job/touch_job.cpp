// bench_scale's floor: makes as many bytes of fresh memory resident as the decoded picture holds,
// the way its block is (private anonymous mapping, huge pages advised, one write per page), then
// exits. On a virtual machine that hands freed memory back to its host, this is most of what a
// whole-picture load costs beyond the decoder's own work.
//   touch_job bytes
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
  if (argc != 2) return 2;
  const size_t bytes = std::strtoull(argv[1], nullptr, 10);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 1;
  madvise(p, bytes, MADV_HUGEPAGE);
  auto* b = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < bytes; i += 4096)
    b[i] = 1;
  return 0;
}
