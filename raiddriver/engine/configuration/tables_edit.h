// Write access to the array and disk tables (Engine::tables is a const view
// for every subject). Only configuration/'s own sources include this header;
// the other subjects change the tables through configuration's routines
// (table_changes.h). Tests and the rigs of raiddriver/testing/ include it
// too, to arrange the tables a case starts from.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The tables, writable.
inline ArrayTables& editTables(Engine& e) { return e.tables_; }

}  // namespace kalvport
