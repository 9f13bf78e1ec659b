cmake_minimum_required(VERSION 3.25)
# Installs the build into a fresh prefix and checks the desktop integration in
# it. -DBUILD_DIR, -DPREFIX, -DDESKTOP_FILE_VALIDATE, -DAPPSTREAMCLI.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE code OUTPUT_QUIET)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${code}")
endif()

set(desktop "${PREFIX}/share/applications/org.kalivor.Kalivor.desktop")
set(metainfo "${PREFIX}/share/metainfo/org.kalivor.Kalivor.metainfo.xml")
foreach(file "${PREFIX}/bin/kalivor" "${PREFIX}/lib/kalivor/kalivor-export-watch" "${desktop}"
             "${metainfo}"
             "${PREFIX}/share/icons/hicolor/scalable/apps/kalivor.svg")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The helper that keeps each export's watch from Save on, where the program
# looks for it beside its own folder.
execute_process(COMMAND test -x "${PREFIX}/lib/kalivor/kalivor-export-watch" RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the helper is not executable")
endif()

# Each size's icon is a PNG of that size: the IHDR chunk holds width and height.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../../packaging/icons/sizes.txt icon_sizes)
foreach(size IN LISTS icon_sizes)
  set(icon "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/kalivor.png")
  if(NOT EXISTS "${icon}")
    message(FATAL_ERROR "not installed: ${icon}")
  endif()
  file(READ "${icon}" signature LIMIT 8 HEX)
  file(READ "${icon}" dimensions OFFSET 16 LIMIT 8 HEX)
  math(EXPR expected_side "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${expected_side}" 2 -1 side)
  string(LENGTH "${side}" side_length)
  math(EXPR padding "8 - ${side_length}")
  string(REPEAT "0" ${padding} zeros)
  string(TOLOWER "${zeros}${side}${zeros}${side}" expected)
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT dimensions STREQUAL expected)
    message(FATAL_ERROR "${icon}: not a ${size}x${size} PNG (${signature} ${dimensions})")
  endif()
endforeach()

file(STRINGS "${desktop}" entries)
foreach(entry "Exec=kalivor %f" "MimeType=application/vnd.sqlite3;application/x-sqlite3;"
             "Icon=kalivor" "Categories=Office;" "Type=Application")
  if(NOT entry IN_LIST entries)
    message(FATAL_ERROR "${desktop} lacks ${entry}")
  endif()
endforeach()

if(NOT DESKTOP_FILE_VALIDATE OR NOT APPSTREAMCLI)
  message(FATAL_ERROR "desktop-file-validate or appstreamcli missing: run scripts/setup.sh")
endif()
execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${desktop}"
  RESULT_VARIABLE code OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT code EQUAL 0 OR NOT report STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate (${code}):\n${report}")
endif()
execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --explain "${metainfo}"
  RESULT_VARIABLE code OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate (${code}):\n${report}")
endif()
message(STATUS "installed tree valid:\n${report}")
