#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace ondrel::bench {

// A file floor's statement result: a floor that failed would time the
// failure, so the bench stops instead.
inline void FloorCheck(sqlite3* db, int rc, int ok, const char* what) {
    if (rc == ok) return;
    std::fprintf(stderr, "floor: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
    std::exit(1);
}

}  // namespace ondrel::bench
