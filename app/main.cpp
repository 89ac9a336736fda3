// The clock's program entry. The clock's window arrives with the clock's own work; until then
// the program says so and exits with a failure status, so nobody mistakes it for a clock.
#include <cstdio>

int main()
{
  std::fprintf(stderr, "tivorra: the clock is not built yet; only the image library exists so far.\n");
  return 1;
}
