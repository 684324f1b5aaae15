// One connection to a PostgreSQL server (libpq) whose every wait has a
// bound: the connection within its timeout, each statement within its
// own (the server's statement_timeout too), and everything within an
// optional deadline for the whole.  Past a bound the connection is
// dropped, so the server rolls back what was not committed; nothing here
// waits on a server that stopped answering.
//
// The server's name is resolved by libpq before the connection's wait
// begins: a name lookup that hangs is not bounded here (an address, or a
// name in /etc/hosts, is not looked up).
#ifndef ZADEVAZAD_TOOLS_RECORDS_POSTGRES_DATABASE_H
#define ZADEVAZAD_TOOLS_RECORDS_POSTGRES_DATABASE_H

#include "tools/records/database.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct pg_conn;

namespace records {

using Clock = std::chrono::steady_clock;

struct ServerTimeouts {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds statement{15000};
    std::optional<Clock::time_point> deadline;  // for everything together
};

class PostgresDatabase final : public Database {
public:
    // Connects to `address` (a libpq URI or connection string).  Null, with
    // *error saying why in one line (the password masked), when the server
    // cannot be reached or refuses.
    static std::unique_ptr<PostgresDatabase> connect(const std::string& address, const ServerTimeouts& timeouts,
                                                     std::string* error);
    ~PostgresDatabase() override;
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    bool query(const std::string& sql, const std::vector<SqlValue>& params, const RowHandler& row,
               std::string* error) override;
    const std::string& name() const override { return shown_; }

    // The connection ended (the server went away or did not answer in
    // time): whatever was not committed is not there.
    bool lost() const { return conn_ == nullptr; }
    // The SQLSTATE of the last error the server gave ("23505"); empty when
    // the last statement failed otherwise or did not fail.
    const std::string& lastState() const { return state_; }

private:
    PostgresDatabase(pg_conn* conn, std::string address, std::string shown, ServerTimeouts timeouts)
        : conn_(conn), address_(std::move(address)), shown_(std::move(shown)), timeouts_(timeouts) {}
    Clock::time_point statementDeadline() const;
    // Waits until the socket is ready for `events`; false past `until`.
    bool waitFor(short events, Clock::time_point until);
    void drop();

    pg_conn* conn_;
    std::string address_;
    std::string shown_;
    ServerTimeouts timeouts_;
    std::string state_;
};

// One text parameter holding `values` as a PostgreSQL array literal
// ('{"a","b",NULL}'), for unnest($1::text[]).
std::string arrayLiteral(const std::vector<SqlValue>& values);

}  // namespace records

#endif
