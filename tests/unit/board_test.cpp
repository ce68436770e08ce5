// Texts for the board: values of statements and secrets of URLs must not reach it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "zqp_board_text.h"

using namespace std::string_literals;

namespace {

std::string with_mark(const char* text, size_t len, bool is_cut) { return std::string(text, len) + (is_cut ? " ..." : ""); }

std::string statement(std::string_view text, bool quotes_are_names = false)
{
	std::string exact(text); /* the sanitizer sees one byte too many */
	char out[ZQ_BOARD_TEXT_SIZE];
	memset(out, '#', sizeof(out));
	bool is_cut = false;
	size_t len = zq_board_statement(out, exact.data(), exact.size(), quotes_are_names, &is_cut);
	EXPECT_EQ(std::string_view(out, sizeof(out)).find("secret"), std::string::npos) << "behind the text";
	return with_mark(out, len, is_cut);
}

std::string url(std::string_view text, size_t room = 200)
{
	std::string out(room, '#');
	bool is_cut = false;
	size_t len = zq_board_url(out.data(), room, text.data(), text.size(), &is_cut);
	return with_mark(out.c_str(), len, is_cut);
}

} // namespace

TEST(BoardText, StatementsLoseTheirValues)
{
	const struct {
		std::string text, shown;
		bool quotes_are_names = false;
	} rows[] = {
		{"SELECT a FROM t2 WHERE id = ? AND b = :b", "SELECT a FROM t2 WHERE id = ? AND b = :b"},
		{"SELECT name FROM t2 WHERE id = 17 AND name LIKE \"a%\"", "SELECT name FROM t2 WHERE id = ? ..."},
		{"SELECT a FROM t WHERE a=\"secret\"", "SELECT a FROM t WHERE a=? ..."},
		{"SELECT \"a\" FROM \"t\" WHERE b=$1 AND c='x'", "SELECT \"a\" FROM \"t\" WHERE b=$1 AND c=? ...", true},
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
		EXPECT_EQ(statement(row.text, row.quotes_are_names), row.shown) << row.text;
	}
}

TEST(BoardText, IsWhatComesBeforeTheFirstValueWhereverThatStands)
{
	const std::string names = "SELECT " + std::string(200, 'x');
	for (size_t before = 0; before < 200; before++) {
		for (std::string end : {"", "'secret'", "7 secret"}) {
			const std::string text = names.substr(0, before) + (end.empty() || !before ? "" : " ");
			const bool fits = text.size() < 112;
			const std::string shown = text.substr(0, 112) + (end.empty() || !fits ? "" : "?");
			EXPECT_EQ(statement(text + end), shown + (end.empty() && text.size() <= 112 ? "" : " ...")) << text << end;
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
