// What the report and the stores ask of a database, whichever it is (the
// station's SQLite file, the fleet's PostgreSQL server): a statement with
// its values bound as parameters, never spliced into its text, and its
// rows one by one.  Placeholders are written $1, $2, ... for both.
#ifndef ZADEVAZAD_TOOLS_RECORDS_DATABASE_H
#define ZADEVAZAD_TOOLS_RECORDS_DATABASE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace records {

// NULL, a whole number, a real number or text.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

// One row of a result.  Columns count from 0; a NULL reads as "" or 0.
class SqlRow {
public:
    virtual ~SqlRow() = default;
    virtual bool isNull(int column) const = 0;
    virtual std::string_view text(int column) const = 0;
    virtual int64_t integer(int column) const = 0;
    virtual double real(int column) const = 0;
};

using RowHandler = std::function<void(const SqlRow&)>;

class Database {
public:
    virtual ~Database() = default;
    // Runs one statement with $1..$N bound to `params`, calling `row` for
    // each row of its result (none may be given for a statement without
    // one).  False, with *error saying why, when the database refuses it.
    virtual bool query(const std::string& sql, const std::vector<SqlValue>& params, const RowHandler& row,
                       std::string* error) = 0;
    // The database as messages name it (a server's address without its
    // password).
    virtual const std::string& name() const = 0;
};

// A number as a server writes it in text ("12", "-3", "1.5e3"); 0 for
// anything else.
int64_t wholeNumberIn(std::string_view text);
double realNumberIn(std::string_view text);

}  // namespace records

#endif
