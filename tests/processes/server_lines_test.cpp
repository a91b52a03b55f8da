// Announced ports, and the words a dev server is started with.
#include <gtest/gtest.h>

#include "processes/server_command.h"
#include "processes/server_output.h"

namespace velquist::processes {
namespace {

// The form of the line decides which ports count: "localhost:80" gives 80, but "listening on port
// 80" gives nothing. Colour codes inside an address are skipped. "localhost:123456" yields its
// first five digits, 12345, while 99999 does not fit in 16 bits and yields nothing.
TEST(DetectPort, AnnouncedAddresses) {
  using P = std::optional<std::uint16_t>;
  struct Case {
    std::string line;
    P port;
  } cases[] = {
      {"  \x1b[32m➜\x1b[39m  \x1b[1mLocal\x1b[22m:   \x1b[36mhttp://localhost:\x1b[1m5173\x1b[22m/\x1b[39m",
       5173},
      {"Port 3000 is in use, trying another one...", std::nullopt},
      {"Address already bound on port 4000", std::nullopt},
      {"Serving at http://127.0.0.1:8000", 8000},
      {"Running on http://0.0.0.0:8000/", 8000},
      {"up at https://[::]:9443", 9443},
      {"listening on port 80", std::nullopt},  // below 1024, and no "localhost:"
      {"Listening on port 8080", 8080},
      {"LISTENING ON 4444", 4444},
      {"http://localhost:99999", std::nullopt},
      {"see localhost:123456", 12345},
      {"open localhost:80", 80},
      {"http://example.com:8080", std::nullopt},
      {"port\u00a05000", 5000},  // Unicode white space
      {"nothing here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_port(c.line), c.port) << c.line;
}

// npm hands a script only the arguments after "--", so "npm run" and "npm start" get one before
// the port, unless the command already has it. "npm install" and the other tools get the port
// directly. A port already in the command stays, with the new one behind it.
TEST(DevServerWords, SplitsAndAppendsThePort) {
  using Words = std::vector<std::string>;
  struct Case {
    std::string command;
    Words words;
  } cases[] = {
      {"npm run dev", {"npm", "run", "dev", "--", "--port", "4100"}},
      {"/usr/local/bin/npm start", {"/usr/local/bin/npm", "start", "--", "--port", "4100"}},
      {"npm run dev -- --host", {"npm", "run", "dev", "--", "--host", "--port", "4100"}},
      {"pnpm dev", {"pnpm", "dev", "--port", "4100"}},
      {"yarn serve", {"yarn", "serve", "--port", "4100"}},
      {"  vite \t --host\u3000 ", {"vite", "--host", "--port", "4100"}},
      {"vite --port 3000", {"vite", "--port", "3000", "--port", "4100"}},
      {"npm install", {"npm", "install", "--port", "4100"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dev_server_words(c.command, 4100), c.words) << c.command;
  // White space alone, here including U+2003, is an error, not a command made of just the port
  // words.
  EXPECT_EQ(dev_server_words(" \t\u2003", 4100).error().message, "Empty command");
}

}  // namespace
}  // namespace velquist::processes
