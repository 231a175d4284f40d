// The page types its calls by the `Commands` interface of web/src/ipc/types.ts:
// its keys must be exactly the commands of the table, in the same order.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_table.hpp"

namespace kestrune::commands {
namespace {

std::vector<std::string> page_command_names(const std::string& source) {
  const std::string head = "export interface Commands {";
  size_t begin = source.find(head);
  if (begin == std::string::npos) return {};
  begin += head.size();
  size_t end = source.find("\n}", begin);
  std::string body = source.substr(begin, end - begin);
  std::vector<std::string> names;
  static const std::regex kKey(R"(^\s*([a-z_]+)\s*:)", std::regex::multiline);
  for (auto it = std::sregex_iterator(body.begin(), body.end(), kKey); it != std::sregex_iterator();
       ++it)
    names.push_back((*it)[1]);
  return names;
}

TEST(PageCommands, ThePagesCommandMapHoldsExactlyTheTablesNames) {
  std::ifstream in(KESTRUNE_PAGE_COMMANDS);
  ASSERT_TRUE(in) << KESTRUNE_PAGE_COMMANDS;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> table(kCommandNames.begin(), kCommandNames.end());
  EXPECT_EQ(page_command_names(text.str()), table);
}

}  // namespace
}  // namespace kestrune::commands
