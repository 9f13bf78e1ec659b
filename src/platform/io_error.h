#pragma once

#include "errors/errors.h"

namespace kalivor::platform {

// The I/O error that a failed file operation raises, from the system's error
// number: the codes and texts the error display knows where one means the
// same, otherwise "I/O error N" with the system's number.
InOutError inOutError(int errorNumber);

// 101 "Disk full": fewer bytes could be written than asked.
InOutError diskFullError();

} // namespace kalivor::platform
