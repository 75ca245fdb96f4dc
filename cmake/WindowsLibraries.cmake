# The Windows tree's libraries, under the same target names as the Linux tree's: cross-built from Debian's
# source packages by scripts/windows-deps (which writes the folders into deps/versions.cmake), zlib from
# Debian's mingw package, and the header-only nlohmann-json and Asio from the Linux packages.
set(QUILLMERE_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Where scripts/windows-deps installed the libraries")
if(NOT EXISTS "${QUILLMERE_WINDOWS_DEPS}/versions.cmake")
  message(FATAL_ERROR "No Windows libraries in ${QUILLMERE_WINDOWS_DEPS}: run scripts/windows-deps first")
endif()
include("${QUILLMERE_WINDOWS_DEPS}/versions.cmake")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUILLMERE_WINDOWS_DEPS}/versions.cmake")

# One imported static library with its headers and the libraries it needs after it.
function(quillmere_windows_library target file include)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: run scripts/windows-deps")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${file}"
                                             INTERFACE_INCLUDE_DIRECTORIES "${include}")
  if(ARGN)
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${ARGN})
  endif()
endfunction()

set(_mingw /usr/${QUILLMERE_WINDOWS_HOST})
quillmere_windows_library(ZLIB::ZLIB ${_mingw}/lib/libz.a ${_mingw}/include)
quillmere_windows_library(OpenSSL::Crypto ${QUILLMERE_WINDOWS_OPENSSL}/lib/libcrypto.a
  ${QUILLMERE_WINDOWS_OPENSSL}/include ws2_32 crypt32 bcrypt user32 advapi32)
quillmere_windows_library(OpenSSL::SSL ${QUILLMERE_WINDOWS_OPENSSL}/lib/libssl.a
  ${QUILLMERE_WINDOWS_OPENSSL}/include OpenSSL::Crypto)
quillmere_windows_library(CURL::libcurl ${QUILLMERE_WINDOWS_CURL}/lib/libcurl.a ${QUILLMERE_WINDOWS_CURL}/include
  OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ws2_32 crypt32 bcrypt wldap32 advapi32)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
quillmere_windows_library(PkgConfig::SODIUM ${QUILLMERE_WINDOWS_SODIUM}/lib/libsodium.a
  ${QUILLMERE_WINDOWS_SODIUM}/include advapi32)
set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
quillmere_windows_library(PkgConfig::IDN2 ${QUILLMERE_WINDOWS_IDN2}/lib/libidn2.a ${QUILLMERE_WINDOWS_IDN2}/include)
set_property(TARGET PkgConfig::IDN2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS IDN2_STATIC)

# nlohmann-json and Asio are headers only; deps/host-headers holds just them, so no other Linux header is
# ever found before the mingw-w64 ones.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${QUILLMERE_WINDOWS_DEPS}/host-headers")
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE "${QUILLMERE_WINDOWS_DEPS}/host-headers")
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads ws2_32 mswsock)

if(QUILLMERE_TESTS)
  set(_gtest ${QUILLMERE_WINDOWS_GTEST})
  quillmere_windows_library(GTest::gtest ${_gtest}/lib/libgtest.a ${_gtest}/include Threads::Threads)
  quillmere_windows_library(GTest::gtest_main ${_gtest}/lib/libgtest_main.a ${_gtest}/include GTest::gtest)
  quillmere_windows_library(GTest::gmock ${_gtest}/lib/libgmock.a ${_gtest}/include GTest::gtest)
  quillmere_windows_library(GTest::gmock_main ${_gtest}/lib/libgmock_main.a ${_gtest}/include GTest::gmock)
  # Each suite is listed when ctest runs it (under wine), not at build time.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# The build-time generators run from the Linux tree: their output is the same for both trees.
set(QUILLMERE_HOST_TOOLS "" CACHE PATH "The Linux tree's bin folder, for the generators that run at build time")
if(NOT IS_DIRECTORY "${QUILLMERE_HOST_TOOLS}")
  message(FATAL_ERROR "QUILLMERE_HOST_TOOLS must name the Linux tree's bin folder (build/bin)")
endif()

# ctest runs the Windows programs under wine (and lists the suites' tests through it).
set(QUILLMERE_WINE_RUN "${CMAKE_SOURCE_DIR}/scripts/wine-run" CACHE FILEPATH "Runs one Windows program under wine")
set(CMAKE_CROSSCOMPILING_EMULATOR "${QUILLMERE_WINE_RUN}")
