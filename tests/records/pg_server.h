// A PostgreSQL server of a test's own: a new cluster in a temporary
// folder, listening on 127.0.0.1 at a free port with a random password,
// run by an unprivileged user (when the tests run as root: the postgres
// system user, else nobody, owning the folder), and ended by its pid.  The
// server dies with the test process too (the parent-death signal), so a
// test that fails or is killed for its time leaves none behind.
#ifndef ZADEVAZAD_TESTS_RECORDS_PG_SERVER_H
#define ZADEVAZAD_TESTS_RECORDS_PG_SERVER_H

#include <sys/types.h>

#include <string>

namespace records_test {

class PgServer {
public:
    // Makes the cluster and starts the server; ok() says whether it runs.
    // Not `durable`, it skips fsync (a test's data need not outlive the
    // machine); a benchmark's server syncs as a real one does.
    explicit PgServer(bool durable = false);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool ok() const { return pid_ > 0; }
    // Why it does not run, with the end of the server's log.
    const std::string& problem() const { return problem_; }

    // postgresql://kelvo:PASSWORD@127.0.0.1:PORT/postgres
    std::string url() const;
    const std::string& password() const { return password_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // A fast shutdown (open transactions rolled back), waited for.
    bool stop();
    // The server and all its processes killed at once, as in a crash.
    void crash();
    // Started again on the same port, with the same data.  From the thread
    // that made the server: it dies with the thread that started it.
    bool start();

private:
    bool initialise();
    bool launch(bool samePort);
    std::string logTail() const;

    std::string folder_;
    std::string password_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool dropPrivileges_ = false;
    bool durable_ = false;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string problem_;
};

}  // namespace records_test

#endif
