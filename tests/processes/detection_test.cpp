// Guessing the dev-server command from a project folder's own files.
#include "processes/detection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/temp_home.h"

namespace velquist::processes {
namespace {

namespace fs = std::filesystem;

// Parent folders come first so that a name such as "bin/dev" works. The stream is a temporary,
// closed at the end of its statement, so the text is on disk before detection reads it.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds a fresh folder for each case and turns the answer into JSON text, with "null" for nothing
// found, so one string comparison covers command, port and source together.
std::string detect_in(const std::map<std::string, std::string>& files,
                      const std::vector<std::string>& folders = {}) {
  velquist::testing::TempDir dir;
  for (const auto& [name, text] : files) write(dir.path() / name, text);
  for (const auto& name : folders) fs::create_directories(dir.path() / name);
  auto found = detect_dev_server(dir.path().string());
  return found ? to_json(*found).dump() : "null";
}

// The script key decides what is run, the lock file decides the runner and the script's text
// decides the port. With both pnpm-lock.yaml and yarn.lock present pnpm wins, and without a lock
// file it is npm. A package.json that cannot be parsed does not end the search: the Procfile is
// still read, but only a line starting exactly with "web:" counts there. A compose file is
// reported under the .yml name even when it ends in .yaml, with a null port.
TEST(DetectDevServer, FollowsTheFilesInOrder) {
  struct Case {
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
    std::string expected;
  } cases[] = {
      {{{"package.json", R"({"scripts":{"start":"next start"}})"}},
       {},
       R"({"command":"npm run start","port":3000,"detectedFrom":"package.json:start"})"},
      {{{"package.json", R"({"scripts":{"dev":"vite --port 4000"}})"},
        {"pnpm-lock.yaml", ""},
        {"yarn.lock", ""}},
       {},
       R"({"command":"pnpm dev","port":4000,"detectedFrom":"package.json:dev"})"},
      {{{"package.json", R"({"scripts":{"serve":"webpack serve"}})"}, {"yarn.lock", ""}},
       {},
       R"({"command":"yarn serve","port":8080,"detectedFrom":"package.json:serve"})"},
      {{{"package.json", R"({"scripts":{"dev":"nuxt dev"}})"}, {"bun.lock", ""}},
       {},
       R"({"command":"bun dev","port":5173,"detectedFrom":"package.json:dev"})"},
      {{{"package.json", R"({"scripts":{"dev":"x"}})"}, {"bun.lockb", ""}},
       {},
       R"({"command":"bun dev","port":3000,"detectedFrom":"package.json:dev"})"},
      // A non-text first script ends the look at package.json; later keys are not tried.
      {{{"package.json", R"({"scripts":{"dev":5,"start":"node a"}})"}, {"bin/dev", "#!/bin/sh\n"}},
       {},
       R"({"command":"bin/dev","port":3000,"detectedFrom":"bin/dev"})"},
      {{{"package.json", R"({"scripts":{"dev":5,"start":"node a"}})"}}, {}, "null"},
      {{{"package.json", "{not json"}, {"Procfile", "worker: x\nweb: bundle exec rails s\r\n"}},
       {},
       R"({"command":"bundle exec rails s","port":3000,"detectedFrom":"Procfile:web"})"},
      {{{"package.json", "\xff\xfe"}, {"Procfile", " web: a\nWeb: b\n"}}, {}, "null"},
      {{{"Procfile", "web:"}}, {}, R"({"command":"","port":3000,"detectedFrom":"Procfile:web"})"},
      {{}, {"bin/dev"}, R"({"command":"bin/dev","port":3000,"detectedFrom":"bin/dev"})"},  // a folder counts
      {{{"docker-compose.yaml", ""}},
       {},
       R"({"command":"docker compose up","port":null,"detectedFrom":"docker-compose.yml"})"},
      {{{"package.json", R"({"scripts":[]})"}}, {}, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_in(c.files, c.folders), c.expected) << c.expected;
  // A folder that does not exist gives an empty result, not an exception.
  EXPECT_FALSE(detect_dev_server("/nonexistent/velquist/folder"));
}

// Two steps are tested together: parse_script_port looks for an explicit number, and
// default_port_for_script falls back to the tool named in the script. "vite --port=4000" gives
// 5173 because the form with "=" is not taken as a number, and 99999 is above 65535, so "next dev
// -p 99999" ends at 3000.
TEST(DetectDevServer, PortsFromScripts) {
  struct Case {
    std::string script;
    std::uint16_t port;
  } cases[] = {
      {"PORT=8081 node server.js", 8081},
      {"next dev -p 99999", 3000},  // matched, does not fit: default
      {"vite --port=4000", 5173},
      {"nuxt dev", 5173},
      {"nuxt start", 3000},
      {"Vite", 5173},
      {"webpack serve", 8080},
      {"node server.js", 3000},
      {"react-scripts start", 3000},
      {"next dev --port\t4321", 4321},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_port_for_script(parse_script_port(c.script), c.script), c.port) << c.script;
  }
  EXPECT_EQ(parse_script_port("-p 70000 PORT=80"), std::nullopt);  // the second pattern is not tried
}

}  // namespace
}  // namespace velquist::processes
