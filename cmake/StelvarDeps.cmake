# Third-party libraries, each wrapped in an imported target named after what it is.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Qt5 REQUIRED COMPONENTS Core)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
find_package(ZLIB)
