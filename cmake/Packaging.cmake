# The Debian package: `cpack -G DEB` in the build tree.  The programs,
# their data directory (licence texts), bash completion, manual pages and
# the CMake package, installed under /usr; the dependencies are the runtime
# libraries the programs link, found by dpkg-shlibdeps.  The programs find
# their data directory beside their own location, so the package works
# wherever it is unpacked.
set(CPACK_PACKAGE_NAME zephrin)
set(CPACK_PACKAGE_VENDOR "Zephrin developers")
set(CPACK_PACKAGE_CONTACT "Zephrin developers <zephrin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "template processor with a definitions language and embedded Guile Scheme")
set(CPACK_PACKAGE_DESCRIPTION
    "zephrin writes text files from templates and definitions; gleaner extracts
definitions from marked comments in source files; columns lays out lines of
text in columns.  With bash completion and a CMake package (zephrin_generate).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
