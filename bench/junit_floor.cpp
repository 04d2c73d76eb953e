// The file-system floor of a JUnit conversion: creates, in an empty folder, files with the names
// and sizes of those a conversion wrote, with one open, write and close each, spread over worker
// threads as the conversion spreads them. Nothing else is done (no parsing, no JSON), so its time
// is what creating the output alone costs on that file system.
//
// Usage: junit_floor SOURCE_DIR TARGET_DIR [THREADS]
// Prints "<files> <bytes> <wall seconds> <user seconds> <system seconds>".

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct File {
  std::string name;
  std::size_t size;
};

std::vector<File> ListFiles(const std::string& dir) {
  std::vector<File> files;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) {
    std::perror(dir.c_str());
    std::exit(1);
  }
  while (const dirent* entry = readdir(listing)) {
    struct stat info {};
    const std::string path = dir + "/" + entry->d_name;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      files.push_back({entry->d_name, static_cast<std::size_t>(info.st_size)});
    }
  }
  closedir(listing);
  return files;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: junit_floor SOURCE_DIR TARGET_DIR [THREADS]\n");
    return 2;
  }
  const std::vector<File> files = ListFiles(argv[1]);
  const std::string target = argv[2];
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 2;
  std::size_t largest = 0, bytes = 0;
  for (const File& file : files) {
    largest = std::max(largest, file.size);
    bytes += file.size;
  }
  const std::string content(largest, 'x');

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        const std::string path = target + "/" + files[i].name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, content.data(), files[i].size) < 0 || close(fd) != 0) {
          failed = true;
          return;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (failed) {
    std::perror("junit_floor: writing");
    return 1;
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  std::printf("%zu %zu %.3f %.3f %.3f\n", files.size(), bytes, wall,
              Seconds(after.ru_utime) - Seconds(before.ru_utime),
              Seconds(after.ru_stime) - Seconds(before.ru_stime));
  return 0;
}
