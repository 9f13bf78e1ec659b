#pragma once

#include "sqlite/database.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

// The program's own SQL functions on a connection: a function is a plain
// function of a FunctionCall, known when it is registered, so that the
// engine calls it through one small inline trampoline; every accessor is
// inline, for functions run once a row of a scan.
namespace kalivor::sqlite {

enum class ValueType {
    Integer = SQLITE_INTEGER,
    Float = SQLITE_FLOAT,
    Text = SQLITE_TEXT,
    Blob = SQLITE_BLOB,
    Null = SQLITE_NULL,
};

// One argument of a call, as the engine gives it; valid during the call.
class Value {
public:
    explicit Value(sqlite3_value* value) noexcept : m_value(value) {}

    ValueType type() const noexcept { return static_cast<ValueType>(sqlite3_value_type(m_value)); }
    // The value as UTF-8 text, converted if need be; null for NULL or when
    // the conversion finds no memory.
    const char* text() const noexcept {
        return reinterpret_cast<const char*>(sqlite3_value_text(m_value));
    }
    // The length in bytes of text() (or of the BLOB).
    int bytes() const noexcept { return sqlite3_value_bytes(m_value); }
    std::int64_t int64() const noexcept { return sqlite3_value_int64(m_value); }

private:
    sqlite3_value* m_value;
};

// One call of a function: its arguments, its result (NULL unless set), and
// what the engine keeps for the call site between calls.
class FunctionCall {
public:
    FunctionCall(sqlite3_context* context, sqlite3_value** values) noexcept
        : m_context(context), m_values(values) {}

    Value argument(int index) const noexcept { return Value(m_values[index]); }
    // What the function was registered with.
    template <class T> T* userData() const noexcept {
        return static_cast<T*>(sqlite3_user_data(m_context));
    }

    void resultInt(int value) noexcept { sqlite3_result_int(m_context, value); }
    void resultError(const char* message) noexcept { sqlite3_result_error(m_context, message, -1); }
    void resultNoMemory() noexcept { sqlite3_result_error_nomem(m_context); }

    // What keep() left for argument `index`, while the engine holds that
    // argument the same (a literal or a bound parameter); else null.
    template <class T> const T* kept(int index) const noexcept {
        return static_cast<const T*>(sqlite3_get_auxdata(m_context, index));
    }
    // Hands `data` to the engine for argument `index`; the engine may delete
    // it at once (then kept() finds nothing), and deletes it when done.
    template <class T> void keep(int index, std::unique_ptr<T> data) noexcept {
        sqlite3_set_auxdata(m_context, index, data.release(),
                            [](void* p) { delete static_cast<T*>(p); });
    }

    // The connection's longest LIKE or GLOB pattern, in bytes.
    int likePatternLengthLimit() const noexcept {
        return sqlite3_limit(sqlite3_context_db_handle(m_context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH,
                             -1);
    }

private:
    sqlite3_context* m_context;
    sqlite3_value** m_values;
};

using Function = void (*)(FunctionCall&) noexcept;

// Who may call a function: any statement, also the schema's (a pure function
// of its arguments, harmless), or statements sent directly only.
enum class FunctionUse {
    Pure = SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
    DirectOnly = SQLITE_DIRECTONLY,
};

namespace detail {
template <Function F>
void callFunction(sqlite3_context* context, int, sqlite3_value** values) noexcept {
    FunctionCall call(context, values);
    F(call);
}
int defineFunction(Database& db, const char* name, int arguments, FunctionUse use, void* userData,
                   void (*call)(sqlite3_context*, int, sqlite3_value**)) noexcept;
[[noreturn]] void throwDefineFailure(int rc);
} // namespace detail

// Registers `F` as `name` with `arguments` arguments on `db`, replacing any
// function of that name and arity; `userData` must outlive the connection.
// False when the engine refuses it (no memory).
template <Function F>
bool tryDefineFunction(Database& db, const char* name, int arguments, FunctionUse use,
                       void* userData = nullptr) noexcept {
    return detail::defineFunction(db, name, arguments, use, userData, &detail::callFunction<F>) ==
           SQLITE_OK;
}
// The same, throwing SqlError when refused.
template <Function F>
void defineFunction(Database& db, const char* name, int arguments, FunctionUse use,
                    void* userData = nullptr) {
    const int rc =
        detail::defineFunction(db, name, arguments, use, userData, &detail::callFunction<F>);
    if (rc != SQLITE_OK) {
        detail::throwDefineFailure(rc);
    }
}

// The engine's version ("3.40.1") and the check-in it was built from.
std::string engineVersion();
std::string engineSourceId();
// Whether the engine was built with the compile-time option `name`.
bool compileOptionUsed(const char* name) noexcept;

} // namespace kalivor::sqlite
