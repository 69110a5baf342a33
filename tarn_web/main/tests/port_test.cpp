/*
 * Checks parse_port on a table of argument lists, each placed after a program path. The rows cover
 * the default, the last of several values, a leading plus and zeros, lookalike flags that are
 * ignored, and refused values.
 */
#include "tarn_web/main/port.hpp"

#include <gtest/gtest.h>

namespace tarn::web {
namespace {

struct PortCase {
  std::vector<std::string> args;  // after the program path
  std::optional<std::uint16_t> port;
};

TEST(ParsePort, ReadsTheLastPortAndRefusesBadValues) {
  const std::vector<PortCase> cases = {
      {{}, 33560},
      {{"--port", "8080"}, 8080},
      {{"--port", "8080", "--port", "9090"}, 9090},
      {{"--port", "+80"}, 80},
      {{"--port", "0"}, 0},
      {{"--port", "65535"}, 65535},
      {{"--port", "007"}, 7},
      {{"--port=8080"}, 33560},
      {{"--Port", "8080"}, 33560},
      {{"-port", "8080", "x"}, 33560},
      {{"serve", "--port", "1"}, 1},
      {{"--port"}, std::nullopt},
      {{"--port", "8080", "--port"}, std::nullopt},
      {{"--port", "65536"}, std::nullopt},
      {{"--port", "-1"}, std::nullopt},
      {{"--port", "8o80"}, std::nullopt},
      {{"--port", ""}, std::nullopt},
      {{"--port", "+"}, std::nullopt},
      {{"--port", " 80"}, std::nullopt},
      {{"--port", "++80"}, std::nullopt},
      {{"--port", "99999999999999999999999"}, std::nullopt},
      // Every value is checked, not only the last.
      {{"--port", "x", "--port", "80"}, std::nullopt},
      // A value is taken whole, even one that looks like the flag.
      {{"--port", "--port"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The path goes first because parse_port starts at index 1.
    std::vector<std::string> args = {"/usr/bin/tarn_web"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    // Brackets around each argument make empty or space-padded values visible in a failure
    // message.
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(parse_port(args), c.port) << shown;
  }
}

}  // namespace
}  // namespace tarn::web
