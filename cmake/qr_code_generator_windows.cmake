# The QR library for the Windows build: the target qrcodegencpp, a static library compiled from
# Debian's source of the library that the Linux build takes from libqrcodegencpp-dev (Debian has
# no MinGW build of it). The source is fetched once into the build folder by
# scripts/debian-source.sh (apt-get source qr-code-generator), of the version installed on this
# machine when libqrcodegencpp-dev is there, else the newest; its C++ part, cpp/qrcodegen.cpp,
# compiles on its own. KVRELAY_QRCODEGEN_TARBALL names a tarball to use instead of fetching.

set(KVRELAY_QRCODEGEN_TARBALL "" CACHE FILEPATH
  "Debian's qr-code-generator upstream tarball for the Windows build (fetched when empty)")

set(qr_folder ${CMAKE_BINARY_DIR}/qr-code-generator)
set(qr_tarball ${KVRELAY_QRCODEGEN_TARBALL})
if(NOT qr_tarball)
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} libqrcodegencpp-dev
    OUTPUT_VARIABLE qr_version ERROR_QUIET RESULT_VARIABLE qr_installed)
  if(NOT qr_installed EQUAL 0)
    set(qr_version "")
  endif()
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh qr-code-generator
      ${qr_folder} ${qr_version}
    OUTPUT_VARIABLE qr_tarball OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE qr_fetched)
  if(NOT qr_fetched EQUAL 0)
    message(FATAL_ERROR "Debian's source of the QR library (qr-code-generator) could not be fetched; "
      "set KVRELAY_QRCODEGEN_TARBALL to its upstream tarball")
  endif()
endif()

# Unpacked again whenever the tarball changes.
set(qr_unpacked ${qr_folder}/unpacked)
if(NOT EXISTS ${qr_unpacked}/.from OR ${qr_tarball} IS_NEWER_THAN ${qr_unpacked}/.from)
  file(REMOVE_RECURSE ${qr_unpacked})
  file(ARCHIVE_EXTRACT INPUT ${qr_tarball} DESTINATION ${qr_unpacked})
  file(WRITE ${qr_unpacked}/.from "${qr_tarball}\n")
endif()
file(GLOB qr_sources ${qr_unpacked}/*/cpp/qrcodegen.cpp)
if(NOT qr_sources)
  message(FATAL_ERROR "${qr_tarball} holds no cpp/qrcodegen.cpp")
endif()
list(GET qr_sources 0 qr_source)
get_filename_component(qr_include ${qr_source} DIRECTORY)

add_library(qrcodegencpp STATIC ${qr_source})
target_include_directories(qrcodegencpp SYSTEM PUBLIC ${qr_include})
# Third-party code: our warning set is not its contract, and -Werror must not break on it.
target_compile_options(qrcodegencpp PRIVATE -w)
