// A local stand-in for the Kivo server, for development runs and tests.
//
//   kivo-devserver [--host 127.0.0.1] [--port 47321]
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

httplib::Server* running = nullptr;

constexpr char kHome[] = R"(<!doctype html>
<html lang="fr">
<head><meta charset="utf-8"><title>Kivo</title>
<style>
  body { margin: 0; min-height: 100vh; display: grid; place-items: center;
         background: #0b0f14; color: #ece7dc; font-family: system-ui, sans-serif; }
  h1 { font-weight: 500; color: #c9a45c; }
</style></head>
<body><main><h1>Kivo</h1><p>Serveur local de développement.</p></main></body>
</html>
)";

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 47321;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--host") host = argv[i + 1];
    else if (flag == "--port") port = std::atoi(argv[i + 1]);
    else {
      std::cerr << "usage: kivo-devserver [--host H] [--port P]\n";
      return 2;
    }
  }

  httplib::Server server;
  server.Get("/accueil", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kHome, "text/html; charset=utf-8");
  });

  running = &server;
  std::signal(SIGTERM, [](int) { running->stop(); });
  std::signal(SIGINT, [](int) { running->stop(); });
  if (!server.bind_to_port(host, port)) {
    std::cerr << "kivo-devserver: cannot listen on " << host << ":" << port << "\n";
    return 1;
  }
  std::cerr << "kivo-devserver: listening on http://" << host << ":" << port << "\n";
  server.listen_after_bind();
  return 0;
}
