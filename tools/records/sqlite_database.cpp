#include "tools/records/sqlite_database.h"

#include <sqlite3.h>

#include <cstring>

namespace records {
namespace {

class StatementRow final : public SqlRow {
public:
    explicit StatementRow(sqlite3_stmt* s) : s_(s) {}
    bool isNull(int column) const override { return sqlite3_column_type(s_, column) == SQLITE_NULL; }
    std::string_view text(int column) const override {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
        return bytes ? std::string_view(bytes, std::size_t(sqlite3_column_bytes(s_, column))) : std::string_view();
    }
    int64_t integer(int column) const override { return sqlite3_column_int64(s_, column); }
    double real(int column) const override { return sqlite3_column_double(s_, column); }

private:
    sqlite3_stmt* s_;
};

// Unbinds and rewinds a statement whatever way its use ends, so that it
// holds no read lock and no bound text between uses.
struct Rewind {
    sqlite3_stmt* s;
    ~Rewind() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

}  // namespace

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const std::string& file, int flags, std::string shown,
                                                     std::chrono::milliseconds busyTimeout, std::string* error) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
        *error = shown + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, int(busyTimeout.count()));
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db, std::move(shown)));
}

SqliteDatabase::~SqliteDatabase() {
    for (auto& [sql, p] : statements_) sqlite3_finalize(p.statement);
    sqlite3_close(db_);
}

std::string SqliteDatabase::problem(int code) const {
    std::string text = sqlite3_errmsg(db_);
    // "disk I/O error" says little: the system's own word, where SQLite
    // kept it, says more ("File too large").
    if ((code & 0xFF) == SQLITE_IOERR) {
        if (const int e = sqlite3_system_errno(db_); e != 0) text += std::string(" (") + std::strerror(e) + ")";
        else if (code == SQLITE_IOERR_WRITE || code == SQLITE_IOERR_FSYNC || code == SQLITE_IOERR_TRUNCATE)
            text += " (it could not be written: a full disk, a file size limit or a failing device)";
    }
    if ((code & 0xFF) == SQLITE_READONLY || (code & 0xFF) == SQLITE_CANTOPEN)
        text += " (the file or its folder, where the -wal and -shm files beside it go, cannot be written)";
    // A lock held past the wait says only "database is locked": say for how long.
    if ((code & 0xFF) == SQLITE_BUSY) text += " (by another process, longer than the wait allows)";
    return shown_ + ": " + text;
}

bool SqliteDatabase::busy() const { return (sqlite3_extended_errcode(db_) & 0xFF) == SQLITE_BUSY; }

std::string SqliteDatabase::fileName() const {
    const char* name = sqlite3_db_filename(db_, "main");
    return name ? name : "";
}

sqlite3_stmt* SqliteDatabase::prepared(const std::string& sql, std::string* error) {
    if (const auto found = statements_.find(sql); found != statements_.end()) return found->second.statement;
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        *error = problem(rc);
        return nullptr;
    }
    Prepared p{s, {}};
    const int count = sqlite3_bind_parameter_count(s);
    for (int n = 1; n <= count; ++n) {
        const int slot = sqlite3_bind_parameter_index(s, ("$" + std::to_string(n)).c_str());
        if (slot == 0) {
            sqlite3_finalize(s);
            *error = shown_ + ": a statement's placeholders are not $1 to $" + std::to_string(count);
            return nullptr;
        }
        p.slots.push_back(slot);
    }
    statements_.emplace(sql, std::move(p));
    return s;
}

bool SqliteDatabase::query(const std::string& sql, const std::vector<SqlValue>& params, const RowHandler& row,
                           std::string* error) {
    sqlite3_stmt* s = prepared(sql, error);
    if (!s) return false;
    const std::vector<int>& slots = statements_.at(sql).slots;
    if (slots.size() != params.size()) {
        *error = shown_ + ": a statement takes " + std::to_string(slots.size()) + " values, not " +
                 std::to_string(params.size());
        return false;
    }
    Rewind rewind{s};
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int slot = slots[i];
        int rc = SQLITE_OK;
        if (const auto* n = std::get_if<int64_t>(&params[i])) rc = sqlite3_bind_int64(s, slot, *n);
        else if (const auto* r = std::get_if<double>(&params[i])) rc = sqlite3_bind_double(s, slot, *r);
        else if (const auto* t = std::get_if<std::string>(&params[i]))
            rc = sqlite3_bind_text64(s, slot, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
        else rc = sqlite3_bind_null(s, slot);
        if (rc != SQLITE_OK) {
            *error = problem(rc);
            return false;
        }
    }
    const StatementRow view(s);
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) return true;
        if (rc != SQLITE_ROW) {
            *error = problem(rc);
            return false;
        }
        if (row) row(view);
    }
}

bool SqliteDatabase::exec(const std::string& sql, std::string* error) {
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    *error = problem(sqlite3_extended_errcode(db_));
    return false;
}

bool SqliteDatabase::number(const std::string& sql, const std::vector<SqlValue>& params, int64_t* value,
                            std::string* error) {
    *value = 0;
    bool first = true;
    return query(sql, params, [&](const SqlRow& r) {
        if (first) *value = r.integer(0);
        first = false;
    }, error);
}

SqliteTransaction::~SqliteTransaction() {
    if (open_) {
        std::string ignored;
        db_.exec("ROLLBACK", &ignored);
    }
}

bool SqliteTransaction::begin(std::string* error) {
    open_ = db_.exec("BEGIN IMMEDIATE", error);
    return open_;
}

bool SqliteTransaction::commit(std::string* error) {
    if (!db_.exec("COMMIT", error)) return false;  // still open: the destructor rolls it back
    open_ = false;
    return true;
}

}  // namespace records
