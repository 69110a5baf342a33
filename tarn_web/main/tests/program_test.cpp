// The real program, started in a temporary folder and driven through its console, its signals and HTTP.
#include <gtest/gtest.h>

#include <signal.h>

#include "tarn_web/testing/program.hpp"

namespace tarn::web::testing {
namespace {

const std::string prompt = "Input `tarn_web stop` to stop web server";

std::string start_line(std::uint16_t port) { return "Starting web server at localhost:" + std::to_string(port); }

TEST(Console, StartPromptWrongLineAndStop) {
  Program program;
  ASSERT_TRUE(program.wait_for_output_line(prompt));
  program.send_line("tarn_web  stop");
  ASSERT_TRUE(program.wait_for_output_line(prompt, 2));
  program.send_line("  tarn_web stop  ");
  EXPECT_EQ(program.wait_exit(), 0) << program.error_text();
  EXPECT_EQ(program.output_lines(),
            (std::vector<std::string>{start_line(program.port()), prompt, prompt, "Please wait web server to stop",
                                      "Finished, see you next time"}));
  EXPECT_NE(program.error_text().find("Web server is running at localhost:" + std::to_string(program.port())),
            std::string::npos);
  EXPECT_NE(program.error_text().find("Web server has stopped"), std::string::npos);
}

TEST(Console, AnInvalidPortEndsTheProgramWithAFailure) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "65536"}, {"--port"}, {"--port", "8o80"}}) {
    Program program({.args = args, .own_port = true, .wait_listening = false});
    EXPECT_NE(program.wait_exit(), 0);
    EXPECT_NE(program.error_text().find("Invalid port number"), std::string::npos) << program.error_text();
    EXPECT_EQ(program.output_lines(), std::vector<std::string>{});
  }
}

TEST(Console, ABusyPortLeavesTheConsoleRunning) {
  Program first;
  Program second({.args = {"--port", std::to_string(first.port())}, .own_port = true, .wait_listening = false});
  ASSERT_TRUE(second.wait_for_error_text("TCP Listener Error: Address already in use (os error 98)"))
      << second.error_text();
  ASSERT_TRUE(second.wait_for_output_line(prompt));
  ASSERT_TRUE(second.wait_for_error_text("Web server has stopped"));
  // The first instance still answers.
  EXPECT_EQ(first.client().get("/no/").status, 404);
  EXPECT_EQ(second.stop(), 0);
  EXPECT_EQ(second.output_lines(),
            (std::vector<std::string>{start_line(first.port()), prompt, "Please wait web server to stop",
                                      "Finished, see you next time"}));
  EXPECT_EQ(first.stop(), 0);
}

TEST(Console, AtTheEndOfInputItServesUntilASignal) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    Program program;
    ASSERT_TRUE(program.wait_for_output_line(prompt));
    program.close_input();
    // Still serving after its input ended; the request also shows that the console loop does not spin.
    EXPECT_EQ(program.client().get("/no/").status, 404);
    EXPECT_TRUE(program.running());
    program.signal(signal_number);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(program.output_lines(),
              (std::vector<std::string>{start_line(program.port()), prompt, "Please wait web server to stop",
                                        "Finished, see you next time"}));
  }
}

TEST(Console, AStopCommandWithoutALineBreakAtTheEndOfInputCounts) {
  Program program;
  ASSERT_TRUE(program.wait_for_output_line(prompt));
  program.send_input("  tarn_web stop");
  program.close_input();
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_TRUE(program.wait_for_output_line("Finished, see you next time"));
}

TEST(Console, LinesThatAreNotTextDoNotStopIt) {
  Program program;
  program.send_input("tarn_web stop\xFF\n\xC3\n\n");
  ASSERT_TRUE(program.wait_for_output_line(prompt, 4));
  EXPECT_TRUE(program.running());
  EXPECT_EQ(program.stop(), 0);
}

TEST(Stop, IdleConnectionsDoNotHoldTheStop) {
  Program program;
  RawConnection kept_alive(program.port());
  kept_alive.send("GET /no/ HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept_alive.read_reply().status, 404);
  RawConnection silent(program.port());  // connected, never asks
  ASSERT_TRUE(program.wait_for_output_line(prompt));
  EXPECT_EQ(program.stop(), 0);
  EXPECT_TRUE(kept_alive.closed_by_server());
  EXPECT_TRUE(silent.closed_by_server());
}

TEST(Routes, PlaceholdersAndFallback) {
  Program program;
  HttpClient client = program.client();
  auto missing = client.get("/no/such/page/?a=1");
  EXPECT_EQ(missing.status, 404) << missing.describe();
  EXPECT_EQ(missing.body, "Not Found 404");
  auto detail = client.get("/vod/detail/");
  EXPECT_EQ(detail.status, 400) << detail.describe();
  EXPECT_EQ(detail.body, "Failed to deserialize query string: missing field `id`");
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace tarn::web::testing
