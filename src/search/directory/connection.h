#pragma once

#include "search/directory/directory_file.h"
#include "search/directory/page_query.h"
#include "sqlite/database.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kalivor::search {

// The connection to the directory file. It is opened by name, resolved
// against the working directory at each connect; a missing file is created
// empty, as the engine's default open mode does.
class Connection {
public:
    explicit Connection(std::string databaseName = kDirectoryFileName);
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    ~Connection() = default;

    bool connected() const noexcept { return m_db.has_value(); }
    // Opens the file unless connected; throws SqlError.
    void connect();
    // Closes the query and the file, if connected.
    void disconnect() noexcept;

    // Closes the previous query and runs the page query; throws SqlError.
    PageQuery& open(const PageParameters& parameters);

    // Makes the statement running on this connection fail with "interrupted".
    // Callable from any thread, but only while the connection is open.
    void interrupt() noexcept;
    // From now until the disconnect, a statement that starts or runs after
    // `stop` was requested is interrupted too: an interrupt that came before
    // the engine began its first step would otherwise be lost.
    void interruptWhenRequested(const std::stop_token& stop) noexcept;

private:
    std::string m_databaseName;
    std::optional<sqlite::Database> m_db;
    std::unique_ptr<PageQuery> m_query; // destroyed before m_db
};

} // namespace kalivor::search
