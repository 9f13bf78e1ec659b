cmake_minimum_required(VERSION 3.25)
# Builds the Debian package and checks that its dependencies were computed from
# the linked libraries, what it holds, and, where the tools are installed, that
# lintian --pedantic reports no error or warning and hardening-check passes the
# binary. -DBUILD_DIR, -DOUT_DIR, -DLINTIAN, -DHARDENING_CHECK, -DHARDENED (the
# build uses the hardening flags; the sanitizer builds do not).
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
execute_process(COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT_DIR}"
  RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cpack failed (${code}):\n${output}")
endif()
file(GLOB packages "${OUT_DIR}/kalivor_*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one kalivor_*.deb in ${OUT_DIR}, found: ${packages}")
endif()
execute_process(COMMAND dpkg-deb --field "${packages}" Depends
  RESULT_VARIABLE code OUTPUT_VARIABLE depends)
foreach(library libqt6widgets6 libqt6gui6 libqt6core6 libsqlite3-0 libxxhash0 libc6)
  if(NOT depends MATCHES "(^|[ ,])${library} ")
    message(FATAL_ERROR "Depends lacks ${library}: ${depends}")
  endif()
endforeach()
# Qt's Russian texts, which no library brings.
if(NOT depends MATCHES "(^|[ ,])qt6-translations-l10n($|[ ,])")
  message(FATAL_ERROR "Depends lacks qt6-translations-l10n: ${depends}")
endif()
execute_process(COMMAND dpkg-deb --contents "${packages}" OUTPUT_VARIABLE contents)
foreach(path "./usr/bin/kalivor" "./usr/lib/kalivor/kalivor-export-watch"
             "./usr/share/applications/org.kalivor.Kalivor.desktop"
             "./usr/share/icons/hicolor/48x48/apps/kalivor.png"
             "./usr/share/doc/kalivor/copyright" "./usr/share/doc/kalivor/changelog.Debian.gz"
             "./usr/share/man/man1/kalivor.1.gz")
  string(FIND "${contents}" "${path}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "package lacks ${path}:\n${contents}")
  endif()
endforeach()

if(NOT HARDENED)
  message(STATUS "${packages}\nDepends: ${depends}\nnot hardened: no lintian or hardening-check")
  return()
endif()
if(LINTIAN)
  execute_process(COMMAND "${LINTIAN}" --pedantic --display-info --tag-display-limit 0
                          "${packages}"
    RESULT_VARIABLE code OUTPUT_VARIABLE lintian_report ERROR_VARIABLE lintian_report)
  # Errors and warnings fail; pedantic and informational notes are shown.
  if(lintian_report MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian (${code}):\n${lintian_report}")
  endif()
else()
  set(lintian_report "lintian is not installed: run scripts/setup.sh")
endif()
if(HARDENING_CHECK)
  set(root "${OUT_DIR}/root")
  execute_process(COMMAND dpkg-deb --extract "${packages}" "${root}" RESULT_VARIABLE code)
  # Control-flow integrity is left out of the check: Debian 12's start files
  # (crt1.o, crti.o) carry no IBT note, so no program linked there gets one.
  execute_process(COMMAND "${HARDENING_CHECK}" --nocfprotection "${root}/usr/bin/kalivor"
    RESULT_VARIABLE code OUTPUT_VARIABLE hardening ERROR_VARIABLE hardening)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "hardening-check (${code}):\n${hardening}")
  endif()
  # The helper is built with the same flags, but each of its fortifiable calls
  # has sizes known when compiling, so none becomes a checked call that the
  # tool could find: fortification is left out for it.
  execute_process(COMMAND "${HARDENING_CHECK}" --nocfprotection --nofortify
                          "${root}/usr/lib/kalivor/kalivor-export-watch"
    RESULT_VARIABLE code OUTPUT_VARIABLE helper_hardening ERROR_VARIABLE helper_hardening)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "hardening-check of the helper (${code}):\n${helper_hardening}")
  endif()
  string(APPEND hardening "${helper_hardening}")
else()
  set(hardening "hardening-check is not installed: run scripts/setup.sh")
endif()
message(STATUS "${packages}\nDepends: ${depends}\nlintian:\n${lintian_report}\n${hardening}")
