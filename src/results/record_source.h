#pragma once

#include <optional>
#include <string_view>

namespace kalivor::results {

// A cursor over the records of an open query, as the row loader reads it.
// Field values are the engine's text (UTF-8 bytes) or NULL.
class RecordSource {
public:
    virtual ~RecordSource() = default;

    // True while the cursor stands on a record.
    virtual bool hasRecord() const = 0;
    // Moves to the next record; throws when the engine fails.
    virtual void advance() = 0;

    virtual int fieldCount() const = 0;
    // Valid until the next advance().
    virtual std::optional<std::string_view> field(int index) const = 0;
    // The column's declared type as written in the table definition; null if none.
    virtual const char* declaredType(int index) const = 0;
};

} // namespace kalivor::results
