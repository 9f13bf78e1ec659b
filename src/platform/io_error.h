#pragma once

#include "errors/errors.h"

namespace kalivor::platform {

// The I/O error that a failed file operation raises, from the system's error
// number: the codes and texts the error display knows where one means the
// same, otherwise "I/O error N" with the system's number.
InOutError inOutError(int errorNumber);

// The same for making a file or directory: there the system's "no such
// entry" means that a directory on the path is missing, code 3 "Invalid
// filename", never a missing file.
InOutError creationError(int errorNumber);

// 101 "Disk full": fewer bytes could be written than asked.
InOutError diskFullError();

} // namespace kalivor::platform
