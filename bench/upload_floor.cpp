// The system-call floor of uploading a folder of small files: the calls the client makes for each
// file, and nothing else (no tables, no JSON, no hashing, no HTTP). Its CPU time per file is what
// the kernel alone charges for them on this machine and file system.
//
// Two passes over the same files:
//   "design": what the client does today for each file: a lstat when the walk finds it; open,
//             fstat, read and close to hash it; a stat at the look before batching; open, fstat,
//             read and close to send it; a stat after the server's reply, which tells whether the
//             file changed while it was sent (eleven calls, five of them with a path to resolve);
//   "lean":   the same without the lstat and the stat before batching (nine calls): what is left
//             if the walk took the type from the listing and the send checked the validated stamp
//             itself.
// Both list the folder first, as the walk does.
//
// Usage: upload_floor DIR
// Prints one line per pass: "<pass> <files> <user seconds> <system seconds>".

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ListRegularFiles(const std::string& dir) {
  std::vector<std::string> paths;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) {
    std::perror(dir.c_str());
    std::exit(1);
  }
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_type == DT_REG) paths.push_back(dir + "/" + entry->d_name);
  }
  closedir(listing);
  return paths;
}

// One open, fstat, read (the whole of a small file) and close.
bool ReadWhole(const std::string& path, std::vector<char>& buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  if (ok) {
    buffer.resize(static_cast<std::size_t>(info.st_size) + 1);
    ok = read(fd, buffer.data(), buffer.size()) >= 0;
  }
  close(fd);
  return ok;
}

double CpuSeconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

void Pass(const char* name, const std::string& dir, bool with_stats) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const std::vector<std::string> paths = ListRegularFiles(dir);
  std::vector<char> buffer;
  std::size_t failures = 0;
  for (const std::string& path : paths) {
    struct stat info {};
    if (with_stats && lstat(path.c_str(), &info) != 0) ++failures;
    if (!ReadWhole(path, buffer)) ++failures;
    if (with_stats && stat(path.c_str(), &info) != 0) ++failures;
    if (!ReadWhole(path, buffer)) ++failures;
    if (stat(path.c_str(), &info) != 0) ++failures;
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  if (failures != 0) {
    std::fprintf(stderr, "upload_floor: %zu calls failed in %s\n", failures, dir.c_str());
    std::exit(1);
  }
  std::printf("%s %zu %.3f %.3f\n", name, paths.size(),
              CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime),
              CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: upload_floor DIR\n");
    return 2;
  }
  Pass("design", argv[1], /*with_stats=*/true);
  Pass("lean", argv[1], /*with_stats=*/false);
  return 0;
}
