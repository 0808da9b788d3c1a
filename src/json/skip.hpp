#pragma once

namespace brisvan::json {

class Reader;

// Passes over one value without building it. It keeps its own stack of open
// brackets instead of recursing and spends no depth budget, so values of any
// depth are skipped.
void skip_value(Reader& reader);

}  // namespace brisvan::json
