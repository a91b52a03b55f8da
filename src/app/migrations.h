#pragma once
// The application's schema, as the ordered list of its migrations.
#include <vector>

#include "db/migrate.h"

namespace velquist::app {

inline constexpr const char* kDatabaseKey = "sqlite:velquist.db";

// Versions 1 to 21 in order, their texts the files of src/app/migrations/ byte for byte. A
// released text never changes: its checksum is stored in every database that applied it.
std::vector<db::Migration> build_migrations();

}  // namespace velquist::app
