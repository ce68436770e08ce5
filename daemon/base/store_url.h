// Where a fleet's store is: the address that settings and commands give.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorbit {

// http://user:password@host:8123,other:8123/database; of several hosts the first that answers is used.
struct StoreUrl {
	bool encrypted = false; // https
	std::string user, password;
	std::vector<std::string> hosts; // "host:port", one at least
	std::string database;

	// The address of one of the hosts, without user and password: what logs and messages may have.
	std::string address(size_t host) const;
	// The same of all of them.
	std::string shown() const;
};

// Throws std::runtime_error with what is wrong; the message repeats nothing of the text, which may have a password.
StoreUrl parse_store_url(std::string_view text);

// Gives it the password that the file's first line has, unless it has one. Throws std::runtime_error when the file
// cannot be read, is empty, or may be another account's doing.
void read_password(StoreUrl &url, const std::string &file);

} // namespace quorbit
