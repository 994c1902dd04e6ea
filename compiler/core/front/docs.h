// Where the language documentation lives. Messages that point users to a page end with
// this host followed by the page's path ("/docs/regions/bytecode", "/docs/regions/resource").
#pragma once

inline constexpr const char VESK_DOCS_HOST[] = "https://vesk-lang.org";
