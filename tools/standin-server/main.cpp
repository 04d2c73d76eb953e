// Entry of the stand-in server: parse the options, bind, announce the port, serve until SIGINT
// or SIGTERM.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <pthread.h>

#include "options.hpp"
#include "server.hpp"

namespace {

// Writes the port through a temporary file and a rename, so a reader never sees half a number.
bool WritePortFile(const std::string& path, int port) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp);
    out << port << '\n';
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = vantle::standin::ParseOptions(argc, argv);
  if (!options) {
    std::cerr << "standin-server: " << options.error() << "\n\n" << vantle::standin::Usage();
    return 2;
  }
  if (options->help) {
    std::cout << vantle::standin::Usage();
    return 0;
  }

  // Block the stop signals in every thread; one thread waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  vantle::standin::Server server(*options);
  auto port = server.Bind();
  if (!port) {
    std::cerr << "standin-server: " << port.error() << '\n';
    return 1;
  }
  if (!options->port_file.empty() && !WritePortFile(options->port_file, *port)) {
    std::cerr << "standin-server: cannot write " << options->port_file << '\n';
    return 1;
  }
  std::cout << *port << std::endl;

  std::thread([&server, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.Stop();
    // Kept-alive connections end only when their idle wait does; nothing is left to save (the
    // log is flushed line by line, files are renamed into place when complete), so do not wait.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::_Exit(0);
  }).detach();

  return server.Run() ? 0 : 1;
}
