cmake_minimum_required(VERSION 3.25)
# Starts the program with a prepared environment and checks its exit code and
# what it wrote to standard error. -DPROGRAM, -DCASE, -DWORK_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
unset(ENV{KALIVOR_FAIL_STARTUP})

if(CASE STREQUAL "fatal_startup")
  set(ENV{QT_QPA_PLATFORM} offscreen)
  set(ENV{KALIVOR_FAIL_STARTUP} "SQL Error: unable to open database file")
  set(expected_error
      "Exception Error in module kalivor at [0-9A-F]+\\.\nSQL Error: unable to open database file\\.\n")
elseif(CASE STREQUAL "no_display")
  unset(ENV{QT_QPA_PLATFORM})
  unset(ENV{DISPLAY})
  unset(ENV{WAYLAND_DISPLAY})
  set(expected_error "^kalivor: no display to open: neither DISPLAY nor WAYLAND_DISPLAY is set")
elseif(CASE STREQUAL "unreachable_display")
  # A display is named but no server answers there: Qt gives up on its plugin.
  set(ENV{QT_QPA_PLATFORM} xcb)
  set(ENV{DISPLAY} ":97")
  unset(ENV{WAYLAND_DISPLAY})
  set(expected_error "kalivor: cannot open a display; the program ends\\.\n$")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()

execute_process(COMMAND "${PROGRAM}"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE code
  OUTPUT_VARIABLE output
  ERROR_VARIABLE error
  TIMEOUT 30)

if(NOT code STREQUAL "1")
  message(FATAL_ERROR "${CASE}: exit code '${code}', expected 1\nstderr:\n${error}")
endif()
if(NOT error MATCHES "${expected_error}")
  message(FATAL_ERROR "${CASE}: standard error does not match '${expected_error}':\n${error}")
endif()
if(EXISTS "${WORK_DIR}/fone.db3")
  message(FATAL_ERROR "${CASE}: the start-up created fone.db3")
endif()
message(STATUS "${CASE}: exit code 1, stderr:\n${error}")
