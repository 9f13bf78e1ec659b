/*
 * Turns errno values into InOutError codes and texts, several sharing one where the message is the
 * same; an unlisted number becomes the code itself.
 */
#include "platform/io_error.h"

#include <cerrno>
#include <string>

namespace kalivor::platform {

InOutError inOutError(int errorNumber) {
    switch (errorNumber) {
    case ENOENT:
        return InOutError(2, "File not found");
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return InOutError(3, "Invalid filename");
    case EMFILE:
    case ENFILE:
        return InOutError(4, "Too many open files");
    case EACCES:
    case EPERM:
    case EROFS:
        return InOutError(5, "File access denied");
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return diskFullError();
    default:
        return InOutError(errorNumber, "I/O error " + std::to_string(errorNumber));
    }
}

InOutError creationError(int errorNumber) {
    // ENOENT is swapped for ENOTDIR only to reach code 3; other numbers map as in inOutError, so
    // ENOSPC still gives 101.
    return inOutError(errorNumber == ENOENT ? ENOTDIR : errorNumber);
}

InOutError diskFullError() {
    return InOutError(101, "Disk full");
}

} // namespace kalivor::platform
