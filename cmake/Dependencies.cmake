# System libraries, all from Debian packages (scripts/install-deps). Every target a folder may
# link is defined here, so folders never need to look for libraries themselves.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)                       # OpenSSL::SSL OpenSSL::Crypto
find_package(nlohmann_json 3.11 REQUIRED)            # nlohmann_json::nlohmann_json
find_package(GTest REQUIRED)                         # GTest::gtest GTest::gmock
find_package(benchmark QUIET)                        # benchmark::benchmark
find_package(SQLiteCpp REQUIRED)                     # SQLiteCpp
find_package(CURL REQUIRED)                          # CURL::libcurl
find_package(Boost 1.81 REQUIRED COMPONENTS url)     # Boost::headers Boost::url

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xtst xrandr xi xext)
# computer use: the screen saver extension and X-Resource (client pids)
pkg_check_modules(X11CU REQUIRED IMPORTED_TARGET xscrnsaver xres)

# stb_image / stb_image_write: header-only.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(stb INTERFACE)
target_include_directories(stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})

add_library(sqlitecpp INTERFACE)
target_link_libraries(sqlitecpp INTERFACE SQLiteCpp PkgConfig::SQLITE3)

# Libraries the program opens at their first use (util/lazy_library.hpp and the *_calls.cpp
# files beside their users): only their headers are used at build time. Targets that call
# them directly (tests, the gtk module) still link the libraries themselves.
add_library(lazy_library_headers INTERFACE)
target_include_directories(lazy_library_headers SYSTEM INTERFACE
  ${CURL_INCLUDE_DIRS} ${LIBARCHIVE_INCLUDE_DIRS} ${LIBNOTIFY_INCLUDE_DIRS}
  ${X11LIBS_INCLUDE_DIRS} ${X11CU_INCLUDE_DIRS})
