# cmake -DUI_TEXT=... -DOUT=... -P ui-text-listed.cmake
# Writes a source that fails to compile when a text of ui_text.h is missing from
# text::all: the atlas is built from that list, so a text left out would be drawn
# without its glyphs.
file(READ "${UI_TEXT}" source)
string(REGEX MATCHALL "inline constexpr std::string_view [a-z0-9_]+ =" found "${source}")
set(body "// Generated at build time from ui_text.h.\n#include \"core/ui_text.h\"\n\nnamespace {\n")
string(APPEND body "constexpr bool listed(std::string_view s) {\n")
string(APPEND body "    for (std::string_view t : text::all)\n        if (t.data() == s.data()) return true;\n")
string(APPEND body "    return false;\n}\n}  // namespace\n\n")
foreach(declaration ${found})
  string(REGEX REPLACE ".* ([a-z0-9_]+) =" "\\1" name "${declaration}")
  string(APPEND body "static_assert(listed(text::${name}), \"text::${name} is missing from text::all\");\n")
endforeach()
file(WRITE "${OUT}.new" "${body}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
