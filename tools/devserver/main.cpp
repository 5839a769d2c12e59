// A local stand-in for the Kivo server, for development runs and tests.
//
//   kivo-devserver [--host 127.0.0.1] [--port 47321] [--https-port P --cert FILE --key FILE]
//                  [--keep-alive SECONDS [--announce-keep-alive yes|no]]
//
// Accounts: lea@example.fr and sam@example.fr, password "kivo-demo".
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "devserver.h"

namespace {
// Set by the signal handlers and read by the wait loop in main; volatile sig_atomic_t is a type
// that a handler may portably assign to.
volatile std::sig_atomic_t stop_requested = 0;
}

int main(int argc, char** argv) {
  kivo::devserver::Options options;
  options.http_port = 47321;
  // Arguments are taken in pairs, flag then value: with --host H --port P the flags sit at i = 1
  // and i = 3, and argv[i + 1] stays in range.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--host") options.host = argv[i + 1];
    else if (flag == "--port") options.http_port = std::atoi(argv[i + 1]);
    else if (flag == "--https-port") options.https_port = std::atoi(argv[i + 1]);
    else if (flag == "--cert") options.cert = argv[i + 1];
    else if (flag == "--key") options.key = argv[i + 1];
    else if (flag == "--keep-alive") options.keep_alive = std::chrono::seconds(std::atoi(argv[i + 1]));
    else if (flag == "--announce-keep-alive" && (argv[i + 1] == std::string("yes") || argv[i + 1] == std::string("no")))
      options.announce_keep_alive = argv[i + 1] == std::string("yes");
    else {
      std::cerr << "usage: kivo-devserver [--host H] [--port P] [--https-port P --cert FILE --key FILE] "
                   "[--keep-alive SECONDS [--announce-keep-alive yes|no]]\n";
      // Exit status 2 means bad arguments, 1 a server that did not start.
      return 2;
    }
  }
  kivo::devserver::DevServer server(options);
  if (!server.start()) return 1;
  std::cerr << "kivo-devserver: listening on " << server.http_url();
  if (options.https_port) std::cerr << " and " << server.https_url();
  std::cerr << std::endl;

  // The handlers only set the flag, and their return wakes pause(); stop() then runs in main
  // rather than inside a handler, where few calls are allowed.
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  std::signal(SIGINT, [](int) { stop_requested = 1; });
  while (!stop_requested) pause();
  server.stop();
  return 0;
}
