/*
 * Checks that a command is found by its exact name and that the dispatcher either takes a call or
 * leaves it with the caller. A taken call is answered through its Reply, and a declined one still
 * holds its reply, so the caller can answer that the name was not found. The last test covers the
 * Reply itself, which answers exactly once.
 */
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/dispatcher.hpp"
#include "test_host.hpp"

namespace kestrune::commands {
namespace {

TEST(CommandTable, EveryNameFindsItsOwnRow) {
  for (size_t i = 0; i < kCommandNames.size(); ++i) {
    auto id = find_command(kCommandNames[i]);
    ASSERT_TRUE(id.has_value()) << kCommandNames[i];
    // The id is the index of the name, so the enum and the name list must keep the same order.
    EXPECT_EQ(static_cast<size_t>(*id), i) << kCommandNames[i];
  }
}

TEST(CommandTable, NearNamesAreUnknown) {
  std::vector<std::string> names = {"Scan", "scan ", "sca", "", " scan", "SCAN"};
  // The explicit length keeps the trailing NUL, which must make the name differ from "scan".
  names.push_back(std::string("scan\0", 5));
  // Every length that no name has, up to past the longest.
  for (size_t n : {1, 2, 3, 7, 9, 17, 19, 20, 64}) names.push_back(std::string(n, 'a'));
  names.push_back("set_task_benchmarks");
  names.push_back("reveal_in_finde");
  for (auto name : kCommandNames) {
    for (size_t at = 0; at < name.size(); ++at) {
      std::string changed(name);
      // Flips one bit and keeps the length: "scan" becomes "Scan", "sCan" and so on, so a lookup
      // that compares the length and some of the bytes would be caught.
      changed[at] ^= 0x20;  // the first, a middle and the last byte each
      names.push_back(changed);
    }
  }
  for (const auto& name : names) EXPECT_FALSE(find_command(name).has_value()) << name;
}

TEST(CommandTable, AnUnknownNameIsAnsweredWithTheNameItCameWith) {
  auto host = std::make_shared<test::TestHost>();
  for (std::string name :
       std::vector<std::string>{"Scan", "scan ", "sca", "", "appversion", std::string(17, 'x')}) {
    auto p = test::make_call(name);
    // Passing the call as an rvalue does not by itself empty it, which the use of p.call below
    // depends on.
    EXPECT_FALSE(invoke_handler(std::move(p.call), host)) << name;
    EXPECT_TRUE(p.call.reply.pending()) << "a declined call stays with the caller: " << name;
    answer_not_found(std::move(p.call));
    auto answer = test::await(p.answer);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Command " + name + " not found");
  }
}

TEST(CommandTable, AppVersionAnswersBeforeInvokeHandlerReturns) {
  // No state at all, arguments of any kind: the version still answers.
  auto host = std::make_shared<test::TestHost>();
  for (auto args : {Arguments::json(R"({"x":1})"), Arguments::bytes("\xff"), Arguments{}}) {
    auto p = test::make_call("app_version", args);
    EXPECT_TRUE(invoke_handler(std::move(p.call), host));
    // A wait of zero only looks, so the answer must already be there; the pool without threads
    // below shows that no job was started for it.
    ASSERT_EQ(p.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(p.answer.get(), Answer("\"0.1.0\""));
  }
  EXPECT_EQ(host->pool().thread_count(), 0u);
}

TEST(Reply, ADroppedReplyAnswersOnceAndLaterAnswersAreIgnored) {
  std::vector<Answer> got;
  {
    Reply r([&](Answer a) { got.push_back(std::move(a)); });
  }
  {
    // Three things could answer here: ok(), fail() and the destructor. The first wins, so the two
    // scopes together give two answers.
    Reply r([&](Answer a) { got.push_back(std::move(a)); });
    r.ok("1");
    r.fail("late");
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Answer(std::unexpected(std::string(kDroppedReplyText))));
  EXPECT_EQ(got[1], Answer("1"));
}

}  // namespace
}  // namespace kestrune::commands
