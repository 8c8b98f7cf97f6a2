// The failure actions agentsvc sets at every start are the ones the package
// sets at install: the MsiServiceConfigFailureActions row of
// packaging/msi-finish.sql, read column by column.
#include "cmd/agentsvc/recovery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "internal/service/service.h"

namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

// The columns and values of `line`, an "INSERT INTO `T` (`A`, ...) VALUES
// ('x', 5, ...)" statement whose values hold no comma or quote of their own.
std::map<std::string, std::string> Row(const std::string& line) {
  const auto open1 = line.find('('), close1 = line.find(')', open1);
  const auto open2 = line.find('(', close1), close2 = line.rfind(')');
  std::vector<std::string> cols = Split(line.substr(open1 + 1, close1 - open1 - 1), ',');
  std::vector<std::string> vals = Split(line.substr(open2 + 1, close2 - open2 - 1), ',');
  auto trim = [](std::string s, char q) {
    s.erase(0, s.find_first_not_of(' '));
    if (s.size() >= 2 && s.front() == q && s.back() == q) s = s.substr(1, s.size() - 2);
    return s;
  };
  std::map<std::string, std::string> row;
  EXPECT_EQ(cols.size(), vals.size()) << line;
  for (size_t i = 0; i < cols.size() && i < vals.size(); ++i) {
    row[trim(cols[i], '`')] = trim(vals[i], '\'');
  }
  return row;
}

TEST(RecoveryTest, AgreesWithThePackagesFailureActions) {
  std::ifstream sql(GLENT_MSI_FINISH_SQL);
  ASSERT_TRUE(sql) << GLENT_MSI_FINISH_SQL;
  std::vector<std::map<std::string, std::string>> rows;
  for (std::string line; std::getline(sql, line);) {
    if (line.rfind("INSERT INTO `MsiServiceConfigFailureActions`", 0) == 0) {
      rows.push_back(Row(line));
    }
  }
  ASSERT_EQ(rows.size(), 1u) << "one failure actions row in " << GLENT_MSI_FINISH_SQL;
  auto& row = rows[0];
  const glent::platform::FailureActions ours = glent::agentsvc::RecoveryActions();
  EXPECT_EQ(row["Name"], glent::service::kServiceName);
  EXPECT_EQ(row["ResetPeriod"], std::to_string(ours.reset_period_s));
  std::vector<std::string> types, delays;
  for (const auto& a : ours.actions) {
    types.push_back(std::to_string(static_cast<unsigned>(a.type)));
    delays.push_back(std::to_string(a.delay_ms));
  }
  EXPECT_EQ(Split(row["Actions"], '~'), types);
  EXPECT_EQ(Split(row["DelayActions"], '~'), delays);
}

}  // namespace
