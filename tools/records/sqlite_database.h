// One connection to an SQLite file, as the station's store and the report
// use it: statements prepared once and kept, values bound by their $N
// names, errors said with the file's name, and a transaction that is
// rolled back unless it was committed.
#ifndef ZADEVAZAD_TOOLS_RECORDS_SQLITE_DATABASE_H
#define ZADEVAZAD_TOOLS_RECORDS_SQLITE_DATABASE_H

#include "tools/records/database.h"

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace records {

class SqliteDatabase final : public Database {
public:
    // Opens `file` (a path SQLite resolves itself) with sqlite3_open_v2's
    // `flags`; `shown` names it in messages.  A busy database is waited for
    // up to `busyTimeout` before a statement gives up.
    static std::unique_ptr<SqliteDatabase> open(const std::string& file, int flags, std::string shown,
                                                std::chrono::milliseconds busyTimeout, std::string* error);
    ~SqliteDatabase() override;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    bool query(const std::string& sql, const std::vector<SqlValue>& params, const RowHandler& row,
               std::string* error) override;
    const std::string& name() const override { return shown_; }

    // Statements without parameters or rows, one after the other.
    bool exec(const std::string& sql, std::string* error);
    // One whole number: the first column of the first row (0 when none).
    bool number(const std::string& sql, const std::vector<SqlValue>& params, int64_t* value, std::string* error);

    // The last statement failed because another connection held the lock.
    bool busy() const;

    sqlite3* handle() const { return db_; }
    // The file SQLite has open, as it resolved the name.
    std::string fileName() const;

private:
    SqliteDatabase(sqlite3* db, std::string shown) : db_(db), shown_(std::move(shown)) {}
    // The statement for `sql`, prepared at its first use; null with *error set.
    sqlite3_stmt* prepared(const std::string& sql, std::string* error);
    std::string problem(int code) const;

    sqlite3* db_;
    std::string shown_;
    struct Prepared {
        sqlite3_stmt* statement;
        std::vector<int> slots;  // where $1, $2, ... are bound
    };
    std::unordered_map<std::string, Prepared> statements_;
};

// BEGIN IMMEDIATE at once (the write lock taken before anything is read,
// so that two writers never both read and then both fail to write), and
// ROLLBACK when it goes without commit().
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db) : db_(db) {}
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    bool begin(std::string* error);
    bool commit(std::string* error);

private:
    SqliteDatabase& db_;
    bool open_ = false;
};

}  // namespace records

#endif
