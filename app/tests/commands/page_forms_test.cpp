// The page reads each answer by an interface of web/src/ipc/types.ts. Every
// record's table of fields must write exactly that interface's keys, and
// leave out when absent exactly the keys the interface marks optional (`?`).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "commands/json_forms.hpp"

namespace kestrune::commands {
namespace {

using Keys = std::set<std::pair<std::string, bool>>;

// Every interface's keys, with those of the interface it extends.
std::map<std::string, Keys> page_interfaces(const std::string& source) {
  static const std::regex kHead(R"(export interface (\w+)(?: extends (\w+))? \{)");
  static const std::regex kKey(R"(^\s*([a-z_0-9]+)(\?)?\s*:)", std::regex::multiline);
  std::map<std::string, Keys> out;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), kHead);
       it != std::sregex_iterator(); ++it) {
    size_t begin = static_cast<size_t>(it->position() + it->length());
    size_t end = source.find("\n}", begin);
    std::string body = source.substr(begin, end - begin);
    Keys keys;
    if ((*it)[2].matched) keys = out.at((*it)[2]);
    for (auto k = std::sregex_iterator(body.begin(), body.end(), kKey); k != std::sregex_iterator();
         ++k)
      keys.emplace((*k)[1], (*k)[2].matched);
    out[(*it)[1]] = std::move(keys);
  }
  return out;
}

TEST(PageForms, EachTableWritesItsInterfacesKeysAndLeavesOutItsOptionalOnes) {
  std::ifstream in(KESTRUNE_PAGE_COMMANDS);
  ASSERT_TRUE(in) << KESTRUNE_PAGE_COMMANDS;
  std::stringstream text;
  text << in.rdbuf();
  auto page = page_interfaces(text.str());
  auto forms = page_forms();
  ASSERT_EQ(forms.size(), 22u);
  for (const auto& form : forms) {
    auto it = page.find(std::string(form.interface));
    ASSERT_NE(it, page.end()) << form.interface;
    Keys ours;
    for (const auto& [key, optional] : form.keys) ours.emplace(key, optional);
    EXPECT_EQ(ours.size(), form.keys.size()) << form.interface << " names a key twice";
    EXPECT_EQ(ours, it->second) << form.interface;
  }
}

}  // namespace
}  // namespace kestrune::commands
