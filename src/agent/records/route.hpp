#pragma once

namespace brisvan::records {

// The path a transfer takes; declared order is the variant index.
enum class Route { Lan = 0, Direct = 1, Relayed = 2 };

inline const char* route_name(Route r) {
  switch (r) {
    case Route::Lan:
      return "lan";
    case Route::Direct:
      return "direct";
    case Route::Relayed:
      return "relayed";
  }
  return "direct";
}

}  // namespace brisvan::records
