// Where the language documentation lives. Messages that point users to a page end with
// this host followed by the page's path ("/docs/regions/bytecode", "/docs/regions/resource").
// The host is the one setting of the address; it is a name reserved for examples, so that no
// message sends users to a site the project does not run.
#pragma once

inline constexpr const char VESK_DOCS_HOST[] = "https://vesk.example";
