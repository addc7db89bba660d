# Turns the joined page (page.cmake) into a C++ source holding it as one string, so
# the binary never serves a file from disk.
file(READ "${INPUT}" PAGE)
set(DELIM "zib_page_")
file(WRITE "${OUTPUT}" "// Generated from web/src at build time.\n#include <string_view>\nnamespace zib {\nstd::string_view dashboard_html() {\n  static const char kPage[] = R\"${DELIM}(${PAGE})${DELIM}\";\n  return std::string_view(kPage, sizeof kPage - 1);\n}\n}  // namespace zib\n")
