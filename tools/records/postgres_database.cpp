/*
 * Runs statements over libpq's non-blocking interface, so that the waits for the socket happen in
 * poll() with a time limit. connect() drives the handshake and hands the connection to the object;
 * query() then sends one statement, flushes it, and reads results until libpq has no more. A
 * timeout or a broken connection ends in drop(), after which the object stays lost and further
 * queries fail at once. An error the server reports for a statement leaves the connection usable.
 * Messages pass through withoutSecret() before they reach the caller.
 */
#include "tools/records/postgres_database.h"

#include "tools/records/server_address.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace records {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// A view of one row, not a copy: text() points into the PGresult, which query() clears once the
// handler has seen its rows. A handler that keeps a value must copy it.
class ResultRow final : public SqlRow {
public:
    ResultRow(const PGresult* result, int row) : result_(result), row_(row) {}
    bool isNull(int column) const override { return PQgetisnull(result_, row_, column) != 0; }
    std::string_view text(int column) const override {
        return {PQgetvalue(result_, row_, column), std::size_t(PQgetlength(result_, row_, column))};
    }
    int64_t integer(int column) const override { return wholeNumberIn(text(column)); }
    double real(int column) const override { return realNumberIn(text(column)); }

private:
    const PGresult* result_;
    int row_;
};

// Rounds to the nearest tenth and drops a zero fraction: 3000 ms gives "3 s", and 1250 ms gives 13
// tenths, "1.3 s".
std::string seconds(milliseconds ms) {
    const auto tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// to_chars writes the shortest text that reads back as the same double, which fits in 32
// characters. NULL gives an empty text, so callers must look at the variant to tell it from an
// empty string.
std::string textOf(const SqlValue& value) {
    if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
    if (const auto* r = std::get_if<double>(&value)) {
        char buffer[32];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *r);
        return ec == std::errc() ? std::string(buffer, end) : "0";
    }
    if (const auto* t = std::get_if<std::string>(&value)) return *t;
    return {};
}

}  // namespace

// Values are quoted even when they are numbers, which keeps commas, braces and the word NULL
// inside a text from being read as array syntax. The values a"b and NULL become {"a\"b",NULL}. An
// empty vector gives {}, a valid empty array.
std::string arrayLiteral(const std::vector<SqlValue>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        if (std::holds_alternative<std::monostate>(values[i])) {
            out += "NULL";
            continue;
        }
        out += '"';
        for (char c : textOf(values[i])) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

std::unique_ptr<PostgresDatabase> PostgresDatabase::connect(const std::string& address, const ServerTimeouts& timeouts,
                                                            std::string* error) {
    const std::string shown = shownAddress(address);
    auto until = Clock::now() + timeouts.connect;
    if (timeouts.deadline) until = std::min(until, *timeouts.deadline);
    // libpq's own bound too, should its wait outlast ours (it counts whole
    // seconds, at least 2).
    const std::string libpqTimeout =
        std::to_string(std::max<long>(2, long((timeouts.connect.count() + 999) / 1000)));
    // The address may override the first two; the text is always UTF-8.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
    const char* values[] = {libpqTimeout.c_str(), "kelvo-records", address.c_str(), "UTF8", nullptr};
    // The final 1 makes libpq expand dbname as a URI or connection string; with 0 the whole
    // address would be taken for a database's name.
    PGconn* conn = PQconnectStartParams(keys, values, 1);
    // Usable until the connection is handed to the object below; PQfinish accepts the null of a
    // failed allocation.
    auto fail = [&](const std::string& why) -> std::unique_ptr<PostgresDatabase> {
        *error = shown + ": " + withoutSecret(why, address);
        PQfinish(conn);
        return nullptr;
    };
    if (!conn) return fail("out of memory");
    if (PQstatus(conn) == CONNECTION_BAD) return fail(PQerrorMessage(conn));
    // libpq asks callers to begin as if PQconnectPoll had just wanted to write.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED) return fail(PQerrorMessage(conn));
        // The socket is fetched anew on each turn, because libpq may open another one when it
        // tries the host's next address.
        pollfd p{PQsocket(conn), short(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const auto left = duration_cast<milliseconds>(until - Clock::now()).count();
        // Time already used up counts as no answer; poll() would take a negative timeout as wait
        // for ever.
        const int ready = left > 0 ? ::poll(&p, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return fail("no answer within " + seconds(timeouts.connect));
        if (ready < 0) return fail(std::string("cannot wait for the server: ") + std::strerror(errno));
        status = PQconnectPoll(conn);
    }
    // Without this, sending a large batch could block inside libpq, beyond the reach of the
    // deadline. The price is the PQflush loop in query().
    if (PQsetnonblocking(conn, 1) != 0) return fail(PQerrorMessage(conn));
    // The server's notices ("relation ... already exists, skipping") are
    // no news to anyone here; libpq would print them on standard error.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    // From here the object owns conn and its destructor closes it, so calling fail() as well would
    // close it twice.
    std::unique_ptr<PostgresDatabase> db(new PostgresDatabase(conn, address, shown, timeouts));
    // The server gives up on a statement when this side would.
    if (!db->query("SELECT set_config('statement_timeout', $1, false)",
                   {std::to_string(timeouts.statement.count())}, nullptr, error))
        return nullptr;
    return db;
}

PostgresDatabase::~PostgresDatabase() { drop(); }

// The null conn_ is what lost() reports, and it makes a second drop harmless.
void PostgresDatabase::drop() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

// Taken once per statement and shared by its waits, so a server that answers in small pieces
// cannot stretch the time.
Clock::time_point PostgresDatabase::statementDeadline() const {
    const auto until = Clock::now() + timeouts_.statement;
    return timeouts_.deadline ? std::min(until, *timeouts_.deadline) : until;
}

// An error or hang-up on the socket also counts as ready; the libpq call that follows then reports
// it. After a signal the remaining time is worked out again.
bool PostgresDatabase::waitFor(short events, Clock::time_point until) {
    for (;;) {
        pollfd p{PQsocket(conn_), events, 0};
        const auto left = duration_cast<milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        const int ready = ::poll(&p, 1, int(left));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool PostgresDatabase::query(const std::string& sql, const std::vector<SqlValue>& params, const RowHandler& row,
                             std::string* error) {
    // Cleared before anything can fail, so lastState() cannot show an earlier statement's code.
    state_.clear();
    if (!conn_) {
        *error = shown_ + ": the connection was lost";
        return false;
    }
    auto lose = [&](const std::string& why) {
        *error = shown_ + ": " + withoutSecret(why, address_);
        drop();
        return false;
    };
    std::vector<std::string> texts;
    texts.reserve(params.size());
    std::vector<const char*> values;
    values.reserve(params.size());
    // The texts are complete before pointers to them are taken, since a vector that grew would
    // move its strings and leave the pointers dangling.
    for (const SqlValue& v : params) texts.push_back(textOf(v));
    for (std::size_t i = 0; i < params.size(); ++i)
        values.push_back(std::holds_alternative<std::monostate>(params[i]) ? nullptr : texts[i].c_str());
    // No parameter types are given, so the server infers them from the statement; that is why the
    // array parameters carry casts such as ::uuid[].
    if (!PQsendQueryParams(conn_, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        return lose(PQerrorMessage(conn_));
    const auto until = statementDeadline();
    const std::string late = "no answer within " + seconds(timeouts_.statement);
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed == 0) break;
        if (flushed < 0) return lose(PQerrorMessage(conn_));
        // Waits for input as well: a server blocked on sending to us stops reading, and neither
        // side would move until its output is consumed.
        if (!waitFor(POLLIN | POLLOUT, until)) return lose(late);
        if (!PQconsumeInput(conn_)) return lose(PQerrorMessage(conn_));
    }
    bool ok = true;
    // Results must be read until PQgetResult gives null, even after an error, or libpq refuses the
    // next statement.
    for (;;) {
        while (PQisBusy(conn_)) {
            if (!waitFor(POLLIN, until)) return lose(late);
            if (!PQconsumeInput(conn_)) return lose(PQerrorMessage(conn_));
        }
        PGresult* result = PQgetResult(conn_);
        if (!result) break;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK) {
            if (row)
                for (int r = 0, rows = PQntuples(result); r < rows; ++r) row(ResultRow(result, r));
        } else if (status != PGRES_COMMAND_OK && ok) {
            // The first error is kept; a later one does not overwrite its message or state.
            ok = false;
            const char* sqlState = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            state_ = sqlState ? sqlState : "";
            *error = shown_ + ": " + withoutSecret(PQresultErrorMessage(result), address_);
        }
        PQclear(result);
    }
    // A connection that broke makes the statement fail even if its result arrived. The server's
    // own error, if there was one, says more and is kept.
    if (PQstatus(conn_) == CONNECTION_BAD) {
        if (ok) *error = shown_ + ": " + withoutSecret(PQerrorMessage(conn_), address_);
        drop();
        return false;
    }
    return ok;
}

}  // namespace records
