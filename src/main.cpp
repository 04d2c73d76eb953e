#include <malloc.h>

#include "app/app.hpp"

int main(int argc, char** argv) {
  // Blocks of a mebibyte or more get mappings of their own, returned whole when freed. By default
  // the allocator raises this bound after the first such block is freed, and the next large
  // transient buffers (a big folder's listing, a list of every entry) then land among the entries
  // a run keeps to its end, leaving holes it can never give back: about 10 MB more peak memory
  // at 300,000 files.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return vantle::app::Main(argc, argv);
}
