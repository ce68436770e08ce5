// The agent's configuration file, the operator's settings with their stamps, and profiles on order.
#include "facts/applications.h"
#include "base/config.h"
#include "base/store_url.h"
#include "daemon_records.h"
#include "receive/server.h"
#include "store/profile_sessions.h"
#include "zqp_details_items.h"
#include "zqp_setting_table.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace quorbit;
using namespace quorbit_test;

TEST(DaemonConfig, ReadsWhatTheAgentWrites) {
  DaemonConfig config = parse_daemon_config(
      "zqs.daemon_log_level=DEBUG\n"
      "zqs.agent_log_file_name=/r=t/log/quorbit/php-agent.log\nzqs.daemon_log_file_name=/r=t/log/quorbit/daemon.log\n"
      "zqs.pid_file=/r=t/log/quorbit/quorbit.pid\nzqs.ipc_listen_file=/r=t/log/quorbit/.quorbit.sock\n"
      "zqs.proxy_password=a=b\n");
  EXPECT_EQ(config.log_level, "DEBUG");
  EXPECT_EQ(config.log_file, "/r=t/log/quorbit/daemon.log");
  EXPECT_EQ(config.store_file(), "/r=t/log/quorbit/quorbit.db");
  EXPECT_EQ(default_daemon_config("/r=t").socket_file, config.socket_file) << "the commands look where the agent points";
}

TEST(DaemonConfig, RefusesAFileThatNamesNoPlaces) {
  EXPECT_THROW(parse_daemon_config("zqs.pid_file=/p\n"), std::runtime_error);
  EXPECT_THROW(parse_daemon_config("zqs.ipc_listen_file=/s\nzqs.pid_file=\n"), std::runtime_error);
  EXPECT_EQ(parse_daemon_config("zqs.ipc_listen_file=/s\r\nzqs.pid_file=/d/p").socket_file, "/s") << "line ends of both kinds";
}

TEST(Applications, OverlayTheDefaultSectionByTheirOwn) {
  Applications file = parse_applications(
      "# comment\nstore_mb = 64\nprofile_mb = 8\n"
      "[*]\nzqs.agent_enabled = true\nzqs.action_tracer.action_threshold=500\n\n"
      "[ Shop:80 ]\r\nzqs.action_tracer.action_threshold = 100\r\n; another comment\n"
      "zqs.naming.rules = [\n  {\"name\": \"a = b\"} # no comment\n]\nzqs.urls_captured =\n"
      "[odd]name]\nzqs.capture_params = 1\n");
  EXPECT_EQ(file.store_mb, 64);
  EXPECT_EQ(file.profile_mb, 8);
  EXPECT_EQ(settings_of(file, "unheard of"),
            (Settings{{"zqs.agent_enabled", "true"}, {"zqs.details", "1"}, {"zqs.radar", "1"},
                      {"zqs.action_tracer.action_threshold", "500"}}));
  const Settings shop = {{"zqs.agent_enabled", "true"},
                         {"zqs.details", "1"},
                         {"zqs.radar", "1"},
                         {"zqs.action_tracer.action_threshold", "100"},
                         {"zqs.naming.rules", "[\n{\"name\": \"a = b\"} # no comment"},
                         {"zqs.urls_captured", ""}};  // an empty value clears what the agent has
  EXPECT_EQ(settings_of(file, "Shop:80"), shop);
  EXPECT_EQ(settings_of(file, "odd]name")["zqs.capture_params"], "1");
}

TEST(Applications, BoundEachPartOfTheStoreByItsOwnSetting) {
  const StoreBounds bounds = bounds_of(parse_applications("store_mb=1\nprofile_mb=2\nsums_mb=3\nminute_days=4\nhour_days=5\n"));
  EXPECT_EQ((std::vector{bounds.action_bytes, bounds.event_bytes, bounds.sums.bytes}), (std::vector<int64_t>{1 << 20, 2 << 20, 3 << 20}));
  EXPECT_EQ((std::pair{bounds.sums.minute_days, bounds.sums.hour_days}), (std::pair<int64_t, int64_t>{4, 5}));
}

TEST(StoreUrl, IsTakenApartAndShownWithoutItsPassword) {
  const StoreUrl url = parse_store_url("https://me%40here:a%2Fb:c@one:9000,two.example,[::1]/quorbit_2");
  EXPECT_TRUE(url.encrypted);
  EXPECT_EQ(url.user, "me@here");
  EXPECT_EQ(url.password, "a/b:c");
  EXPECT_EQ(url.hosts, (std::vector<std::string>{"one:9000", "two.example:8443", "[::1]:8443"}));
  EXPECT_EQ(url.shown(), "https://one:9000,two.example:8443,[::1]:8443/quorbit_2");
  EXPECT_EQ(parse_store_url("http://host/q").address(0), "http://host:8123");
}

TEST(Applications, TellWhatIsWrongAndUseTheRest) {
  const struct {
    const char *text, *problem;
  } rows[] = {
      {"[Shop\nzqs.capture_params=1\n", "line 1"},
      {"[*]\nno setting\n", "line 2"},
      {"zqs.capture_params=1\n", "line 1"},
      {"store_mb=0\n", "line 1"},
      {"store_mb=1000001\n", "line 1"},
      {"store_url=ftp://host/quorbit\n", "http:// or https://"},
      {"store_url=http://u:secret@host:8123\n", "name of a database"},
      {"store_url=http://u:secret@ho st/quorbit\n", "host's name"},
      {"store_url=http://u:secret@host:0/quorbit\n", "the port"},
      {"store_url=http://a,,b/quorbit\n", "host's name"},
      {"store_password_file=here\n", "a path from the root"},
      {"host_name=a b\n", "host_name"},
      {"store_seconds=0\n", "store_seconds"},
      {"metrics_listen=0.0.0.0:7181\n", "loopback"},
      {"metrics_listen=127.0.0.1\n", "loopback"},
      {"otlp_url=collector:4318\n", "http://host:4318"},
      {"otlp_url=http://u:secret@collector:4318\n", "without an account"},
      {"otlp_headers=secret\n", "name=value"},
      {"otlp_format=xml\n", "protobuf or json"},
      {"otlp_send=1/0\n", "1/100"},
      {"[*]\nzqs.caputre_params=1\n", "zqs.caputre_params"},
  };
  for (const auto& row : rows) {
    Applications file = parse_applications(std::string(row.text) + "[Good]\nzqs.rum.enabled=1\n");
    ASSERT_EQ(file.problems.size(), 1u) << row.text;
    EXPECT_NE(file.problems[0].find(row.problem), std::string::npos) << file.problems[0];
    EXPECT_EQ(file.problems[0].find("secret"), std::string::npos);
    EXPECT_EQ(file.store_url + file.store_password_file + file.host_name, "");
    EXPECT_EQ(settings_of(file, "Good")["zqs.rum.enabled"], "1") << row.text;
    EXPECT_EQ(file.store_mb, 512);
    EXPECT_EQ(file.profile_mb, 64);
  }
  std::string wrong;
  for (int i = 0; i < 100000; i++) wrong += "wrong\n";
  auto problems = parse_applications(wrong).problems;
  ASSERT_EQ(problems.size(), 11u);
  EXPECT_EQ(problems[10], "and 99990 more lines are wrong");
  EXPECT_TRUE(parse_applications("\xEF\xBB\xBF[*]\nzqs.agent_enabled=1\n").problems.empty()) << "a byte order mark";
  EXPECT_TRUE(parse_applications("[*]\nzqs.profile_end_time=1\nzqs.resource.used=0\nzqs.vantorIdSecret=x\n").problems.empty());
}

// Both ends read one table; the page for whoever writes another daemon has its rows in the same order.
TEST(Applications, KnowEveryKeyThatTheProtocolPageHas) {
  const std::string page = data("../../../docs/protocol.md");
  EXPECT_EQ(page.find("\n| " + std::to_string(zq_setting_table.size() + 1) + " | `zqs."), std::string::npos) << "a key without a row";
  for (size_t i = 0; i < zq_setting_table.size(); i++) {
    const std::string key(zq_setting_table[i].key), row = "| " + std::to_string(i + 1) + " | `" + key + "` |";
    const size_t at = page.find("\n" + row);
    ASSERT_NE(at, std::string::npos) << row;
    const size_t end = page.find(" |\n", at), begin = page.rfind("| ", end - 1) + 2;
    const std::string initially = page.substr(begin, end - begin);  // "none" and "all" are 0
    EXPECT_EQ(initially == "php.ini" ? ZQ_FROM_PHP_INI : atof(initially.c_str()), zq_setting_table[i].initial) << row << initially;
    EXPECT_TRUE(parse_applications("[*]\n" + key + "=1\n").problems.empty()) << key;
  }
}

#define NUMBER(name, number) number,
TEST(Details, HaveTheItemsThatTheProtocolPageHas) {
  const std::string page = data("../../../docs/protocol.md");
  const size_t begin = page.find("\n### Details record"), end = page.find("\n**Places**", begin);
  const std::string table = page.substr(begin, end - begin);
  for (const int item : {ZQ_DETAILS_ITEMS(NUMBER, NUMBER)}) {
    char number[8];
    snprintf(number, sizeof number, "0x%02X", item);
    EXPECT_NE(table.find(number), std::string::npos) << number;
  }
}

TEST(Stamps, ChangeWithEverySettingAndOnlyWithThem) {
  const Settings rows[] = {
      {}, {{"a", ""}}, {{"a", "b"}}, {{"ab", ""}}, {{"a", "c"}}, {{"a", "b"}, {"c", ""}}, {{"a", "b"}, {"c", "d"}}, {{"", "ab"}},
  };
  std::set<uint64_t> seen = {0};  // which is no stamp
  for (const Settings& settings : rows) EXPECT_TRUE(seen.insert(stamp_of(settings)).second) << testing::PrintToString(settings);
  // Another application's settings, comments and order are no reason for agents to take theirs again.
  Applications before = parse_applications("[A]\nx=1\ny=2\n"), after = parse_applications("[B]\nx=3\n[A]\n# c\ny=2\nx=1\n");
  EXPECT_EQ(stamp_of(settings_of(before, "A")), stamp_of(settings_of(after, "A")));
}

TEST(Applications, AreNotReadFromAPipe) {
  const TemporaryFolder folder;
  const std::string file = folder.path() + "/applications.conf";
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(settings_of(ApplicationsFile(file).current(), "A"), settings_of({}, "A")) << "nobody writes into it";
}

TEST(ProfileSessions, StartWithTheFirstProcessThatAsksAndEndForAllTogether) {
  ProfileSessions sessions;
  sessions.set_open({{1, "Shop", 30}, {2, "Other", 10}}, 999, 5);
  EXPECT_FALSE(sessions.end_second("Nobody", 10, 1000, 5));
  EXPECT_EQ(sessions.end_second("Shop", 10, 1000, 5), 1030);
  EXPECT_EQ(sessions.end_second("Shop", 11, 1020, 6), 1030);
  EXPECT_EQ(sessions.end_second("Shop", 11, 1030, 6), 1030);
  EXPECT_FALSE(sessions.end_second("Shop", 12, 1031, 7));
  auto started = sessions.take_started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].id, 1);
  EXPECT_EQ(started[0].process, 10);
  EXPECT_TRUE(sessions.take_started().empty()) << "told once";
}

TEST(ProfileSessions, EndWithTheirClients) {
  ProfileSessions sessions;
  sessions.set_open({{1, "Shop", 30}, {2, "Shop", 10}, {3, "Idle", 10}}, 1000, 5);
  EXPECT_EQ(sessions.end_second("Shop", 10, 1000, 5), 1030);
  sessions.set_open({{2, "Shop", 10}}, 1001, 6);
  EXPECT_EQ(sessions.end_second("Shop", 10, 1001, 6), 1010) << "another client's goes on";
  sessions.set_open({}, 1003, 7);
  EXPECT_EQ(sessions.end_second("Shop", 10, 1004, 8), 1002) << "a process that was told a later end is told one that has passed";
  EXPECT_EQ(sessions.end_second("Shop", 10, 1009, 9), 1002) << "the same: its settings have not changed again";
  EXPECT_FALSE(sessions.end_second("Shop", 10, 1031, 9)) << "nobody can be profiling any more";
  EXPECT_FALSE(sessions.end_second("Idle", 10, 1004, 8)) << "its client was gone before anybody asked";
  // The daemon was restarted ten seconds into a profile.
  sessions.set_open({{4, "Back", 30, 50000, 7}}, 2000, 60000);
  EXPECT_EQ(sessions.end_second("Back", 10, 2000, 60000), 2020);
  EXPECT_EQ(sessions.take_started().size(), 2u) << "those for Shop: of what had been started before the store knows";
}
