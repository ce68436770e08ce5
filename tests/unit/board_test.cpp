// Texts for the board: values of statements and secrets of URLs must not reach it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "zqp_board_text.h"

using namespace std::string_literals;

namespace {

std::string with_mark(const char* text, zq_board_shown shown) { return std::string(text, shown.len) + (shown.is_cut ? " ..." : ""); }

// A statement, of which the sanitizer sees one byte too many, as show(out, text) shows it.
template <typename Show>
std::string shown_by(std::string_view text, Show show)
{
	const auto exact = std::make_unique<char[]>(text.size());
	text.copy(exact.get(), text.size());
	char out[ZQ_BOARD_TEXT_SIZE];
	memset(out, '#', sizeof(out));
	const zq_board_shown shown = show(out, exact.get());
	EXPECT_EQ(std::string_view(out, sizeof(out)).find("secret"), std::string::npos) << "behind the text";
	return with_mark(out, shown);
}

// At the end of a call that took long.
std::string whole(std::string_view text, const char* vendor = "MySQL", size_t most = ZQ_BOARD_TEXT_SIZE)
{
	return shown_by(text, [&](auto& out, const char* exact) { return zq_board_statement(out, most, exact, text.size(), vendor); });
}

// While it runs.
std::string quick(std::string_view text, const char* vendor = "MySQL")
{
	bool is_quick = false;
	const std::string shown = shown_by(text, [&](auto& out, const char* exact) {
		zq_board_shown found = {};
		is_quick = !text.empty() && (text[0] & 0x40) && zq_board_quick_statement(out, exact, text.size(), &found);
		return is_quick ? found : zq_board_shown();
	});
	return is_quick ? shown : whole(text, vendor, ZQ_BOARD_QUICK);
}

std::string url(std::string_view text, size_t room = 200)
{
	std::string out(room, '#');
	const zq_board_shown shown = zq_board_url(out.data(), room, text.data(), text.size());
	return with_mark(out.c_str(), shown);
}

} // namespace

TEST(BoardText, StatementsLoseTheirValues)
{
	const struct {
		std::string text, shown;
		const char* vendor = "MySQL";
	} rows[] = {
		{"SELECT a FROM t2 WHERE id = ? AND b = :b", "SELECT a FROM t2 WHERE id = ? AND b = :b"},
		{"SELECT name FROM t2 WHERE id = 17 AND name LIKE \"a%\"", "SELECT name FROM t2 WHERE id = ? ..."},
		{"SELECT a FROM t WHERE a=\"secret\"", "SELECT a FROM t WHERE a=? ..."},
		{"SELECT \"a\" FROM \"t\" WHERE b=$1 AND c='x'", "SELECT \"a\" FROM \"t\" WHERE b=$1 AND c=? ...", "Oracle"},
		{"INSERT INTO t VALUES (x'ff', 1)", "INSERT INTO t VALUES (x? ..."},
		{"UPDATE a_1 SET b=b-c/d%e, f=-0.5", "UPDATE a_1 SET b=b-c/d%e, f=-? ..."},
		{"SELECT 1", "SELECT ? ..."},
		{"", ""},
		{"SELECT a -- don't\n, 'secret'", "SELECT a ? ..."},
		{"SELECT a /* don't */, 'secret'", "SELECT a ? ..."},
		{"SELECT a # don't\n, 'secret'", "SELECT a ? ..."},
		{"SELECT a, $$secret$$", "SELECT a, ? ..."},
		{"SELECT a_fairly_long_name, another_one, and_one_more FROM t WHERE q = 'secret'",
			"SELECT a_fairly_long_name, another_one, and_one_more FROM t WHERE q = ? ..."},
	};
	for (const auto& row : rows) {
		EXPECT_EQ(whole(row.text, row.vendor), row.shown) << row.text;
		EXPECT_EQ(quick(row.text, row.vendor), row.shown.size() > 52 ? row.shown.substr(0, 48) + " ..." : row.shown) << row.text;
	}
}

TEST(BoardText, IsWhatComesBeforeTheFirstValueWhereverThatStands)
{
	const std::string names = "SELECT a.b, " + std::string(250, 'x');
	const struct {
		std::string (*show)(std::string_view, const char*);
		size_t most;
	} ways[] = {{[](std::string_view text, const char*) { return whole(text); }, 200}, {quick, 48}};
	for (size_t before = 0; before < 250; before++) {
		for (std::string end : {"", "'secret'", "7 secret", "-- secret"}) {
			const std::string text = names.substr(0, before) + (end.empty() || !before ? "" : " ");
			for (const auto& way : ways) {
				const bool is_reached = !end.empty() && text.size() < way.most;
				const bool is_cut = is_reached || (text + end).size() > way.most;
				const std::string shown = text.substr(0, way.most) + (is_reached ? "?" : "");
				EXPECT_EQ(way.show(text + end, "MySQL"), shown + (is_cut ? " ..." : "")) << text << end;
			}
		}
	}
}

TEST(BoardText, UrlsLoseQueryAndPassword)
{
	EXPECT_EQ(url("http://me:secret@host:80/a/b?token=1#x"), "http://host:80/a/b");
	EXPECT_EQ(url("http://host/a@b#secret"), "http://host/a@b");
	EXPECT_EQ(url("no scheme"), "no scheme");
	EXPECT_EQ(url("http://host/" + std::string(300, 'x'), 20), "http://host/xxxxxxxx ...");
}
